/*
 * Turns a client's byte stream into frames, handles each request against the shared TerminalState
 * and builds the replies to send back. Receive buffers the input and TakeFrame cuts whole frames
 * from it; HandleFrame applies the test faults, checks where the link stands and dispatches to
 * Handle, KeyedHello, Handshake or KeyedRequest. A keyed link moves from a keyed Hello
 * (awaiting_handshake_) to a handshake that sets seal_, after which every frame is sealed both
 * ways. linked_, awaiting_handshake_, seal_ and closed_ decide which header decoder applies and
 * which requests are accepted, and any malformed frame ends the session. Named faults change
 * single steps so each conformance case can be made to fail.
 */
#include "session.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "faults.h"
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

// SerialNumber, and any value outside the listed cases, falls through to the terminal's serial
// rather than a field of the identity.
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

// A fault position of zero or less is off; with 3, requests 3, 4 and onward all match.
bool IsFrom(int request_number, int fault_at) { return fault_at > 0 && request_number >= fault_at; }

}  // namespace

Session::Session(TerminalState& state, std::string peer, bool over_capacity, KeyedTerminal* keyed)
    : state_(state), peer_(std::move(peer)), over_capacity_(over_capacity), keyed_(keyed) {}

// closed_ makes later Receive calls return nothing; LinkEnded lets the shared state release what
// this session held.
void Session::End() {
  closed_ = true;
  state_.LinkEnded(this);
}

std::vector<Outcome> Session::Receive(const std::uint8_t* data, std::size_t size) {
  std::vector<Outcome> outcomes;
  if (closed_) return outcomes;
  // Input is appended to what is left over from earlier reads, so a frame split across reads is
  // joined here.
  buffer_.insert(buffer_.end(), data, data + size);
  std::size_t offset = 0;
  // Frames are taken until one is incomplete, malformed or closes the link.
  while (TakeFrame(offset, outcomes)) {
  }
  // After a close the rest of the input is discarded; otherwise only the consumed prefix is
  // dropped and a partial frame waits for more bytes.
  if (closed_) {
    buffer_.clear();
  } else {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  // Bytes in and out are counted per read, including replies to frames that then closed the link.
  std::size_t sent = 0;
  for (const auto& outcome : outcomes) sent += outcome.reply.size();
  state_.CountBytes(size, sent);
  return outcomes;
}

bool Session::TakeFrame(std::size_t& offset, std::vector<Outcome>& outcomes) {
  // Returns true only when another frame may follow in the buffer.
  if (closed_ || buffer_.size() - offset < proto::kHeaderSize) return false;
  Header header;
  // After a keyed Hello every frame is of version 2 (docs/protocol.md 14).
  const bool keyed = awaiting_handshake_ || seal_;
  const HeaderError error = keyed ? keylink::DecodeKeyedHeader(buffer_.data() + offset, header)
                                  : proto::DecodeHeader(buffer_.data() + offset, header);
  // A bad header ends the link, since nothing after it can be framed reliably.
  if (error != HeaderError::None) {
    outcomes.push_back(Malformed(proto::HeaderErrorName(error)));
    return false;
  }
  // The length is within the limit here, so waiting for it is bounded.
  if (buffer_.size() - offset - proto::kHeaderSize < header.payload_length) return false;
  // The header bytes are kept apart: the seal check covers them, and KeyedHello rebuilds the Hello
  // frame from them for the prologue.
  std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(offset), proto::kHeaderSize, header_bytes_.begin());
  const keyed::ByteView body(buffer_.data() + offset + proto::kHeaderSize, header.payload_length);
  // The offset moves past the frame before it is handled, so a frame that closes the link still
  // counts as consumed.
  offset += proto::kHeaderSize + header.payload_length;
  Bytes payload;
  if (seal_) {
    // Nothing of a sealed frame is acted on before its check passes; one
    // that fails (changed, replayed, reordered, cut or in the clear) ends
    // the link. Opened straight from the buffer: no copy of the sealed bytes.
    if (header.payload_length < keyed::kSealOverhead && Fault("short-sealed-frame-ignored")) return true;
    // Under this fault an identical sealed frame is answered with the previous reply instead of
    // being opened, which ought to fail as a replay.
    if (Fault("replay-answered-again")) {
      // A frame the same as the one before it taken for a client's retry.
      Bytes frame(header_bytes_.begin(), header_bytes_.end());
      frame.insert(frame.end(), body.begin(), body.end());
      if (frame == last_sealed_request_ && !last_sealed_reply_.empty()) {
        outcomes.push_back(Outcome{last_sealed_reply_, false, false});
        return true;
      }
      last_sealed_request_ = std::move(frame);
    }
    if (!seal_->Open(header_bytes_.data(), body, payload)) {
      // Under this fault a ReadInfo of at least seal-overhead length whose check failed still gets
      // a plain status reply before the link closes.
      if (header.type == static_cast<std::uint8_t>(MsgType::ReadInfo) && header.payload_length >= keyed::kSealOverhead &&
          Fault("answer-failed-readinfo")) {
        // A reply the failed frame should never have had, in the clear.
        outcomes.push_back(Outcome{proto::EncodeFrame(proto::kReplyBit | header.type, header.request_id, {0, 4}), false,
                                   false});
      }
      outcomes.push_back(Malformed("a sealed frame that fails its check"));
      return false;
    }
  } else {
    payload.assign(body.begin(), body.end());
  }
  // Every opened or plain payload reaches HandleFrame; only a reply, a close or a restart becomes
  // an outcome.
  Outcome outcome = HandleFrame(header, payload);
  keyed::Wipe(payload.data(), payload.size());  // a SetKey's key among others
  if (!outcome.reply.empty() || outcome.close || outcome.restart) outcomes.push_back(std::move(outcome));
  return !closed_;
}

Outcome Session::HandleFrame(const Header& header, const Bytes& payload) {
  const Faults& faults = state_.settings().faults;
  // Request numbers start at 1 for each session and count every frame that reaches this point,
  // including ones that are then dropped or stalled.
  ++request_number_;
  if (faults.drop_at == request_number_) {
    LogRequest(header.request_id, "-", "", "dropped by --drop-at", 0);
    closed_ = true;
    return Outcome{{}, true, false};
  }
  // Once stalled, a session answers nothing more, as stalled_ is never cleared.
  if (faults.stall || IsFrom(request_number_, faults.stall_at)) stalled_ = true;
  if (stalled_) {
    LogRequest(header.request_id, "-", "", "not answered (stall)", 0);
    return {};
  }
  if (header.type & proto::kReplyBit) {
    // Under this fault, on a sealed link, a reply type is answered with status 5 instead of ending
    // the link.
    if (!seal_ || !Fault("sealed-reply-types-answered")) return Malformed("a reply type sent as a request");
    return Outcome{ReplyFrame(header.type, header.request_id, keylink::EncodeStatus(5)), false, false};
  }
  const auto type = static_cast<MsgType>(header.type);
  // Between a keyed Hello and its handshake, only the handshake or an empty Goodbye is accepted.
  if (awaiting_handshake_) {
    if (header.type == keylink::kHandshake) return Handshake(header.request_id, payload);
    if (type != MsgType::Goodbye || !payload.empty()) return Malformed("a keyed Hello not followed by its handshake");
  } else if (header.type == keylink::kHandshake) {
    if (seal_ && Fault("second-handshake-ignored")) return {};
    return Malformed("a handshake where none is due");
  }
  // Keyed request types take their own path only on a sealed link; otherwise they fall to the
  // unknown-type handling below.
  if (seal_ && keylink::IsKeyedRequestType(header.type)) return KeyedRequest(header, payload);
  // Unknown types end the link before it is made, but afterwards get Unsupported so newer clients
  // can probe.
  if (!proto::IsKnownRequestType(header.type)) {
    if (!linked_) return Malformed("unknown request type before the handshake");
    // Well-formed but not ours: answered, so that the protocol can grow.
    state_.CountRequest("unsupported");
    LogRequest(header.request_id, "type " + std::to_string(header.type), "", "unsupported", 0);
    Reply reply;
    reply.status = keylink::IsKeyedRequestType(header.type) && Fault("keyed-requests-refused-on-v1") ? Status::Refused
                                                                                                     : Status::Unsupported;
    return Outcome{ReplyFrame(header.type, header.request_id, proto::EncodeReplyPayload(type, reply)), false, false};
  }
  const auto request = proto::DecodeRequestPayload(type, payload);
  if (!request) return Malformed(std::string("bad ") + proto::MsgTypeName(type) + " payload");
  // Before the link is made, only Hello is accepted, plus Goodbye while a handshake is awaited.
  if (!linked_ && type != MsgType::Hello && !(awaiting_handshake_ && type == MsgType::Goodbye))
    return Malformed("request before the handshake");
  // Only the first Hello on a terminal with a key goes to KeyedHello; unkeyed terminals answer
  // Hello in Handle.
  if (type == MsgType::Hello && keyed_ && keyed_->HasKey() && !linked_ && !awaiting_handshake_)
    return KeyedHello(header.request_id, *request, payload);

  const auto started = std::chrono::steady_clock::now();
  Reply reply;
  Outcome outcome = Handle(*request, reply);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
  const std::string operation = OperationName(*request);
  state_.CountRequest(operation);
  // Goodbye gets no reply: Handle has already set the close.
  if (type == MsgType::Goodbye) {
    LogRequest(header.request_id, operation, "", "closing", micros);
    return outcome;
  }
  // A successful WriteOption marks the keyed terminal as waiting for a restart, which ReadState
  // then reports.
  if (keyed_ && type == MsgType::WriteOption && reply.status == Status::Ok) keyed_->Written();
  outcome.reply = ReplyFrame(header.type, header.request_id, proto::EncodeReplyPayload(type, reply));
  std::string result = proto::StatusName(reply.status);
  if (faults.garble_at == request_number_) {
    // The fault flips the first byte after encoding, so on a sealed link the seal no longer
    // matches either.
    outcome.reply[0] ^= 0xFF;  // bad magic: the client must reject it
    result += ", garbled by --garble-at";
  }
  InjectSealFaults(outcome.reply, result);
  LogRequest(header.request_id, operation, request->key, result, micros);
  return outcome;
}

// Every branch stores its close decision in closed_, so TakeFrame stops after a refused Hello, a
// Goodbye or a restart.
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
      // A successful Restart both asks for a restart and closes the link.
      outcome.restart = request.type == MsgType::Restart && reply.status == Status::Ok;
      outcome.close = outcome.restart;
      break;
  }
  closed_ = outcome.close;
  return outcome;
}

// The link closes unless the keyed Hello is accepted or an unkeyed link is allowed; the checks run
// in priority order: capacity, refusal, the fault, then version.
Outcome Session::KeyedHello(std::uint32_t request_id, const Request& request, const Bytes& payload) {
  const auto started = std::chrono::steady_clock::now();
  Outcome outcome;
  outcome.close = true;
  Reply reply;
  reply.text = kTerminalName;
  reply.version = keylink::kKeyedVersion;  // the highest this terminal offers
  std::string result;
  const bool keyed_hello = request.version >= keylink::kKeyedVersion;
  if (over_capacity_) {
    reply.status = Status::Busy;
  } else if (state_.Refuses("OpenLink", "")) {
    reply.status = Status::Refused;
  } else if (keyed_hello && state_.settings().faults.keyed_as_unkeyed) {
    // As a terminal without a key answers (the fault a client must not fall for).
    reply.status = Status::Unsupported;
    reply.version = proto::kProtocolVersion;
    result = ", answered as unkeyed by --keyed-as-unkeyed";
  } else if (keyed_hello) {
    reply.status = Status::Ok;
    outcome.close = false;
    awaiting_handshake_ = true;
  } else if (request.version == proto::kProtocolVersion && keyed_->AllowsUnkeyed()) {
    reply.status = Status::Ok;
    reply.version = proto::kProtocolVersion;
    outcome.close = false;
    linked_ = true;
    result = ", an unkeyed link (--allow-unkeyed)";
  } else {
    reply.status = Status::Unsupported;  // version 2 named: "needs a key"
    if (Fault("keyed-refusal-names-version-1")) reply.version = proto::kProtocolVersion;
    result = request.version == proto::kProtocolVersion ? ", a key is needed" : "";
  }
  // The prologue binds the exact Hello frame and reply bytes into the handshake, so any change to
  // either makes the handshake fail.
  if (awaiting_handshake_) {
    const std::string serial = state_.serial() + (Fault("keyed-hello-other-serial") ? "0" : "");
    const keylink::HelloV2 fields{serial, keyed_->AllowsUnkeyed() ? keylink::Keying::AllowsUnkeyed
                                                                            : keylink::Keying::KeyedOnly};
    outcome.reply = proto::EncodeFrame(proto::kReplyBit | static_cast<std::uint8_t>(MsgType::Hello), request_id,
                                       keylink::EncodeHelloReplyV2(reply, fields));
    Bytes hello(header_bytes_.begin(), header_bytes_.end());
    hello.insert(hello.end(), payload.begin(), payload.end());
    prologue_ = keylink::Prologue(hello, outcome.reply);
  } else {
    outcome.reply = proto::EncodeReply(MsgType::Hello, request_id, reply);
  }
  closed_ = outcome.close;
  state_.CountRequest(OperationName(request));
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
  LogRequest(request_id, OperationName(request) + " v" + std::to_string(request.version), "",
             proto::StatusName(reply.status) + result, micros);
  return outcome;
}

// The length is checked before the throttle, so a wrong-length handshake is closed without
// counting as a failure.
Outcome Session::Handshake(std::uint32_t request_id, const Bytes& payload) {
  if (payload.size() != keylink::kHandshakeMessageSize && !Fault("handshake-any-length"))
    return Malformed("a handshake of the wrong length");
  const auto started = std::chrono::steady_clock::now();
  // Cleared before the outcome is known, so a second handshake is refused as not due.
  awaiting_handshake_ = false;
  HandshakeThrottle& throttle = keyed_->throttle();
  const std::string source = Source();
  Outcome outcome;
  // The delay goes back in the outcome for the connection to wait on, rather than blocking here.
  outcome.delay = Fault("no-throttle") ? std::chrono::milliseconds(0) : throttle.Delay(source, started);
  if (Fault("slow-handshake")) outcome.delay += std::chrono::milliseconds(2100);
  if (Fault("throttle-blocks-all")) {
    std::this_thread::sleep_for(outcome.delay);  // the terminal's one thread: every link waits
    outcome.delay = std::chrono::milliseconds(0);
  }
  std::vector<keyed::Key> candidates = keyed_->Candidates();
  if (state_.settings().faults.wrong_key)
    for (auto& key : candidates) key = keyed::DeriveTerminalKey(key, "--wrong-key").value();
  keyed::LinkResponder responder(candidates, prologue_);
  Bytes ignored, second;
  std::string result;
  // A failed handshake counts against the source address, sends the wrong-key status unsealed and
  // closes the link.
  if (responder.ReadFirst(payload, ignored) != keyed::LinkError::None ||
      responder.WriteSecond({}, second) != keyed::LinkError::None) {
    throttle.Failed(source, started);
    const std::uint16_t status = Fault("wrong-key-status-1") ? 1 : keylink::kWrongKey;
    outcome.reply = keylink::EncodeKeyedFrame(proto::kReplyBit | keylink::kHandshake, request_id,
                                              keylink::EncodeStatus(status));
    outcome.close = true;
    closed_ = true;
    result = "wrong key";
  } else {
    throttle.Succeeded(source);
    Bytes reply = keylink::EncodeStatus(0);
    reply.insert(reply.end(), second.begin(), second.end());
    outcome.reply = keylink::EncodeKeyedFrame(proto::kReplyBit | keylink::kHandshake, request_id, reply);
    // The matched candidate is kept as the key this link proved, which CommitKey and ReadState
    // later consult.
    link_key_ = candidates.at(responder.MatchedKey());
    // From here on, seal_ switches TakeFrame and ReplyFrame to sealed frames.
    seal_.emplace(*responder.TakeChannel());
    linked_ = true;
    result = "keyed with key id " + keyed::KeyId(*link_key_);
  }
  if (outcome.delay.count() > 0) result += ", after " + std::to_string(outcome.delay.count()) + " ms (failed handshakes from this address)";
  state_.CountRequest("Handshake");
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
  LogRequest(request_id, "Handshake", "", result, micros);
  return outcome;
}

Outcome Session::KeyedRequest(const Header& header, const Bytes& payload) {
  const auto started = std::chrono::steady_clock::now();
  // SetKey carries its machine inside its own payload; ReadState and CommitKey carry only a
  // machine number.
  const bool set_key = header.type == keylink::kSetKey;
  std::optional<std::uint32_t> machine;
  std::optional<keylink::SetKeyRequest> new_key;
  if (set_key) {
    new_key = keylink::DecodeSetKeyRequest(payload);
    if (new_key) machine = new_key->machine;
  } else {
    machine = keylink::DecodeMachineRequest(payload);
  }
  const char* operation = header.type == keylink::kReadState ? "ReadState" : set_key ? "SetKey" : "CommitKey";
  if (!machine) return Malformed(std::string("bad ") + operation + " payload");
  Status status = Status::Ok;
  keylink::TerminalReport report;
  std::string result;
  // Machine and refusal checks come first, so a wrong machine changes no key.
  if (*machine != proto::kAnyMachine && *machine != state_.settings().machine) {
    status = Status::WrongMachine;
  } else if (state_.Refuses(operation, "")) {
    status = Status::Refused;
  } else if (header.type == keylink::kReadState) {
    report = {state_.Enabled(), static_cast<std::uint16_t>(state_.DisablesHeld()), keyed_->RestartPending(),
              keyed_->BootCount(), keyed_->IsPending(*link_key_) ? keylink::LinkKey::Pending : keylink::LinkKey::Current,
              keyed_->KeyId(), keyed_->PendingKeyId()};
    if (Fault("state-never-restart-pending")) report.restart_pending = false;
    if (Fault("boot-count-stuck")) report.boot_count = 1;
  } else if (set_key) {
    // Candidates().front() is the current key, as in KeyedTerminal::Candidates.
    const bool current = keyed_->Candidates().front() == new_key->key;
    status = current && Fault("setkey-current-accepted") ? Status::Ok : keyed_->SetPending(new_key->key);
  } else {
    // Only a link that proved the pending key may make it the only one.
    // commit-unproven: as if every link had proven the pending key.
    status = keyed_->CommitPending(Fault("commit-unproven") ? keyed_->Candidates().back() : *link_key_);
  }
  state_.CountRequest(operation);
  Outcome outcome;
  // Only ReadState sends its report; SetKey and CommitKey send just the status.
  outcome.reply = ReplyFrame(header.type, header.request_id,
                             header.type == keylink::kReadState ? keylink::EncodeReadStateReply(status, report)
                                                                : keylink::EncodeStatus(static_cast<std::uint16_t>(status)));
  result = proto::StatusName(status);
  InjectSealFaults(outcome.reply, result);
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
  LogRequest(header.request_id, operation, "", result, micros);
  return outcome;
}

// The reply bit is added here; after the handshake every reply is sealed.
Bytes Session::ReplyFrame(std::uint8_t request_type, std::uint32_t request_id, const Bytes& payload) {
  const auto type = static_cast<std::uint8_t>(request_type | proto::kReplyBit);
  if (!seal_) return proto::EncodeFrame(type, request_id, payload);
  return seal_->Seal(type, request_id, payload);
}

// Only sealed replies are affected; unsealed links return at once.
void Session::InjectSealFaults(Bytes& reply, std::string& result) {
  if (!seal_) return;
  const Faults& faults = state_.settings().faults;
  if (faults.corrupt_seal_at == request_number_) {
    reply.back() ^= 0x01;  // a bit of the tag
    result += ", seal corrupted by --corrupt-seal-at";
  }
  if (faults.replay_at == request_number_ && !last_sealed_reply_.empty()) {
    reply = last_sealed_reply_;
    result += ", an earlier reply replayed by --replay-at";
  }
  // Stores what is actually sent, so a replayed or corrupted reply becomes the one the next replay
  // repeats.
  last_sealed_reply_ = reply;
}

bool Session::Fault(const char* name) const { return HasFault(state_.settings().faults.named, name); }

std::string Session::Source() const { return peer_.substr(0, peer_.rfind(':')); }

// close stays true unless the Hello is accepted.
Status Session::HandleHello(const Request& request, bool& close) {
  close = true;
  if (over_capacity_) return Status::Busy;
  if (state_.Refuses("OpenLink", "")) return Status::Refused;
  if (request.version != proto::kProtocolVersion) return Status::Unsupported;
  close = false;
  return Status::Ok;
}

// The machine check precedes the refusal check, so a request for another machine reports
// WrongMachine even when refused.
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

// A malformed frame gets no reply: the outcome only closes the link.
Outcome Session::Malformed(const std::string& why) {
  state_.CountMalformed();
  state_.Log(peer_ + " malformed frame (" + why + "), closing");
  closed_ = true;
  return Outcome{{}, true, false};
}

void Session::LogRequest(std::uint32_t id, const std::string& operation, const std::string& key,
                         const std::string& result, long long micros) const {
  // In quiet mode no request line is built.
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
