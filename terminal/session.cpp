#include "session.h"

#include <chrono>
#include <utility>

#include "text/shown_text.h"

namespace zv::term {
namespace {

using proto::Bytes;
using proto::Header;
using proto::HeaderError;
using proto::InfoItem;
using proto::MsgType;
using proto::Reply;
using proto::Request;
using proto::Status;

// What the handshake reply names as the terminal's software.
constexpr const char* kTerminalName = "zvterminal";

const std::string& InfoText(const TerminalState& state, InfoItem item) {
  const Identity& identity = state.settings().identity;
  switch (item) {
    case InfoItem::FirmwareVersion: return identity.firmware;
    case InfoItem::ProductName: return identity.product;
    case InfoItem::DeviceText: return identity.device_text;
    case InfoItem::VendorName: return identity.vendor;
    case InfoItem::SerialNumber: break;
  }
  return state.serial();
}

bool IsFrom(int request_number, int fault_at) { return fault_at > 0 && request_number >= fault_at; }

}  // namespace

Session::Session(TerminalState& state, std::string peer, bool over_capacity)
    : state_(state), peer_(std::move(peer)), over_capacity_(over_capacity) {}

void Session::End() {
  closed_ = true;
  state_.LinkEnded(this);
}

std::vector<Outcome> Session::Receive(const std::uint8_t* data, std::size_t size) {
  std::vector<Outcome> outcomes;
  if (closed_) return outcomes;
  buffer_.insert(buffer_.end(), data, data + size);
  std::size_t offset = 0;
  while (TakeFrame(offset, outcomes)) {
  }
  if (closed_) {
    buffer_.clear();
  } else {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  std::size_t sent = 0;
  for (const auto& outcome : outcomes) sent += outcome.reply.size();
  state_.CountBytes(size, sent);
  return outcomes;
}

bool Session::TakeFrame(std::size_t& offset, std::vector<Outcome>& outcomes) {
  if (closed_ || buffer_.size() - offset < proto::kHeaderSize) return false;
  Header header;
  const HeaderError error = proto::DecodeHeader(buffer_.data() + offset, header);
  if (error != HeaderError::None) {
    outcomes.push_back(Malformed(proto::HeaderErrorName(error)));
    return false;
  }
  // The length is within kMaxPayload here, so waiting for it is bounded.
  if (buffer_.size() - offset - proto::kHeaderSize < header.payload_length) return false;
  const auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(offset + proto::kHeaderSize);
  const Bytes payload(begin, begin + header.payload_length);
  offset += proto::kHeaderSize + header.payload_length;
  Outcome outcome = HandleFrame(header, payload);
  if (!outcome.reply.empty() || outcome.close || outcome.restart) outcomes.push_back(std::move(outcome));
  return !closed_;
}

Outcome Session::HandleFrame(const Header& header, const Bytes& payload) {
  const Faults& faults = state_.settings().faults;
  ++request_number_;
  if (faults.drop_at == request_number_) {
    LogRequest(header.request_id, "-", "", "dropped by --drop-at", 0);
    closed_ = true;
    return Outcome{{}, true, false};
  }
  if (faults.stall || IsFrom(request_number_, faults.stall_at)) stalled_ = true;
  if (stalled_) {
    LogRequest(header.request_id, "-", "", "not answered (stall)", 0);
    return {};
  }
  if (header.type & proto::kReplyBit) return Malformed("a reply type sent as a request");
  const auto type = static_cast<MsgType>(header.type);
  if (!proto::IsKnownRequestType(header.type)) {
    if (!linked_) return Malformed("unknown request type before the handshake");
    // Well-formed but not ours: answered, so that the protocol can grow.
    state_.CountRequest("unsupported");
    LogRequest(header.request_id, "type " + std::to_string(header.type), "", "unsupported", 0);
    Reply reply;
    reply.status = Status::Unsupported;
    return Outcome{proto::EncodeReply(type, header.request_id, reply), false, false};
  }
  const auto request = proto::DecodeRequestPayload(type, payload);
  if (!request) return Malformed(std::string("bad ") + proto::MsgTypeName(type) + " payload");
  if (!linked_ && type != MsgType::Hello) return Malformed("request before the handshake");

  const auto started = std::chrono::steady_clock::now();
  Reply reply;
  Outcome outcome = Handle(*request, reply);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
  const std::string operation = OperationName(*request);
  state_.CountRequest(operation);
  if (type == MsgType::Goodbye) {
    LogRequest(header.request_id, operation, "", "closing", micros);
    return outcome;
  }
  outcome.reply = proto::EncodeReply(type, header.request_id, reply);
  std::string result = proto::StatusName(reply.status);
  if (faults.garble_at == request_number_) {
    outcome.reply[0] ^= 0xFF;  // bad magic: the client must reject it
    result += ", garbled by --garble-at";
  }
  LogRequest(header.request_id, operation, request->key, result, micros);
  return outcome;
}

Outcome Session::Handle(const Request& request, Reply& reply) {
  Outcome outcome;
  switch (request.type) {
    case MsgType::Hello:
      reply.status = HandleHello(request, outcome.close);
      reply.version = proto::kProtocolVersion;
      reply.text = kTerminalName;
      linked_ = reply.status == Status::Ok;
      break;
    case MsgType::Goodbye:
      outcome.close = true;
      break;
    default:
      reply.status = HandleAddressed(request, reply);
      outcome.restart = request.type == MsgType::Restart && reply.status == Status::Ok;
      outcome.close = outcome.restart;
      break;
  }
  closed_ = outcome.close;
  return outcome;
}

Status Session::HandleHello(const Request& request, bool& close) {
  close = true;
  if (over_capacity_) return Status::Busy;
  if (state_.Refuses("OpenLink", "")) return Status::Refused;
  if (request.version != proto::kProtocolVersion) return Status::Unsupported;
  close = false;
  return Status::Ok;
}

Status Session::HandleAddressed(const Request& request, Reply& reply) {
  if (request.machine != proto::kAnyMachine && request.machine != state_.settings().machine)
    return Status::WrongMachine;
  if (state_.Refuses(OperationName(request), request.key)) return Status::Refused;
  switch (request.type) {
    case MsgType::SetEnabled:
      if (request.enabled) {
        state_.Enable();
      } else {
        state_.DisableFor(this);
      }
      return Status::Ok;
    case MsgType::WriteOption:
      return state_.WriteOption(request.key, request.value);
    case MsgType::ReadOption:
      if (auto value = state_.ReadOption(request.key)) {
        reply.text = std::move(*value);
        return Status::Ok;
      }
      return Status::UnknownOption;
    case MsgType::Restart:
      return Status::Ok;
    case MsgType::ReadInfo:
      reply.text = InfoText(state_, request.item);
      return Status::Ok;
    default:
      return Status::Unsupported;
  }
}

Outcome Session::Malformed(const std::string& why) {
  state_.CountMalformed();
  state_.Log(peer_ + " malformed frame (" + why + "), closing");
  closed_ = true;
  return Outcome{{}, true, false};
}

void Session::LogRequest(std::uint32_t id, const std::string& operation, const std::string& key,
                         const std::string& result, long long micros) const {
  if (state_.quiet()) return;
  std::string line = peer_;
  line.append(" #").append(std::to_string(id)).append(" ").append(operation);
  // A key comes from the client: through the one text cleaner, so a line
  // break in it cannot forge a log line nor a control sequence drive a console.
  if (!key.empty()) line.append(" ").append(ShownText(key));
  line.append(" ").append(result).append(" ").append(std::to_string(micros)).append("us");
  state_.Log(line);
}

}  // namespace zv::term
