// TCZvTerm: each operation is one request and one reply on the open link
// (docs/protocol.md), judged by the reply's status.
#include "zvterm_sdk.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "text/utf.h"
#include "protocol/wire.h"
#include "link.h"
#include "zvterm_limits.h"

namespace zv {
namespace {

using Clock = std::chrono::steady_clock;
using proto::MsgType;
using proto::Status;

constexpr char kClientName[] = "zvterm_sdk 1.0.0";
constexpr char16_t kInvalidReply[] = u"The terminal sent an invalid reply";

// A refusal, in any of its forms, is the terminal's answer and a false
// result; bad request and unsupported mean this component and the terminal
// do not understand each other, which the caller must hear about. Either
// way `error` is what the caller learns from LastError.
WordBool Judge(Status status, SdkError& error) {
  if (status != Status::Ok) error = SdkError{SdkErrorKind::Refused, status};
  switch (status) {
    case Status::Ok:
      return kTrue;
    case Status::Refused:
    case Status::WrongMachine:
    case Status::UnknownOption:
    case Status::Busy:
      return kFalse;
    case Status::BadRequest:
      throw EOleException(kStatusInvalidArg, u"The terminal rejected the request as malformed");
    case Status::Unsupported:
      throw EOleException(kStatusNotImpl, u"The terminal does not support this operation");
  }
  throw EOleException(kStatusFail, kInvalidReply);
}

// A terminal-addressed request, or nothing for a machine number that no
// terminal can have (the wire carries it unsigned).
std::optional<proto::Request> Addressed(MsgType type, std::int32_t machine) {
  if (machine < 0) return std::nullopt;
  proto::Request request;
  request.type = type;
  request.machine = static_cast<std::uint32_t>(machine);
  return request;
}

proto::Request Hello(bool keyed) {
  proto::Request hello;
  hello.type = MsgType::Hello;
  hello.version = keyed ? keylink::kKeyedVersion : proto::kProtocolVersion;
  hello.client = kClientName;
  return hello;
}

SdkErrorKind ConnectionError(sdk::Connection connection) {
  switch (connection) {
    case sdk::Connection::Refused: return SdkErrorKind::ConnectionRefused;
    case sdk::Connection::TimedOut: return SdkErrorKind::ConnectTimeout;
    default: return SdkErrorKind::ConnectFailed;
  }
}

}  // namespace

TCZvTerm::TCZvTerm() : open_limit_(sdk::kOpenLimit), reply_limit_(sdk::kReplyLimit) {}

void TCZvTerm::SetTimeLimits(std::chrono::milliseconds open, std::chrono::milliseconds reply) {
  open_limit_ = std::max(open, std::chrono::milliseconds(1));
  reply_limit_ = std::max(reply, std::chrono::milliseconds(1));
}

TCZvTerm::~TCZvTerm() { CloseLink(); }

WordBool TCZvTerm::Fail(SdkError error) {
  last_error_ = error;
  return kFalse;
}

WordBool TCZvTerm::OpenLink(const WideString& address, std::int32_t port) {
  CloseLink();
  key_id_.clear();
  allows_unkeyed_ = false;
  std::optional<text::Ipv4Octets> octets = text::ParseIpv4Literal(address);
  if (!octets || port < 1 || port > 65535) return Fail({SdkErrorKind::InvalidArgument});
  // Keyed or not is settled here, by address, before the terminal says
  // anything: no answer of its can talk this component out of its key.
  const keylink::KeyEntry* key = keys_ ? keys_->Find(text::Ipv4Number(*octets)) : nullptr;
  const Clock::time_point deadline = Clock::now() + open_limit_;
  auto link = std::make_unique<Link>();
  const Link::Connection connection = link->Connect(*octets, static_cast<std::uint16_t>(port), deadline);
  if (connection != Link::Connection::Made) return Fail({ConnectionError(connection)});
  // Whatever answers the Hello with something other than a well-formed reply
  // is not a terminal (a web server, say): no link, but no failure either.
  Link::HelloResult result = link->Hello(Hello(key != nullptr), key != nullptr, deadline);
  if (result.outcome == Link::Outcome::TimedOut) return Fail({SdkErrorKind::ConnectTimeout});
  if (result.outcome != Link::Outcome::Replied) return Fail({SdkErrorKind::NotATerminal});
  const Status status = result.reply.status;
  if (key) {
    if (result.v2) return OpenKeyed(std::move(link), *key, *result.v2, result.prologue, deadline);
    // Anything but a keyed welcome: a refusal or busy is what it says;
    // every other answer means no key at the terminal, and no link.
    if (status == Status::Refused || status == Status::Busy) return Fail({SdkErrorKind::Refused, status});
    if (status == Status::Ok && result.reply.version == keylink::kKeyedVersion)
      return Fail({SdkErrorKind::NotATerminal});  // a welcome without its version 2 fields
    return Fail({SdkErrorKind::TerminalHasNoKey});
  }
  if (status == Status::Unsupported && result.reply.version == keylink::kKeyedVersion)
    return Fail({SdkErrorKind::NeedsKey});
  // A terminal answers a Hello unsupported only for the version asked; a
  // version mismatch is the reason whatever else the reply says.
  const bool other_version = status == Status::Unsupported || result.reply.version != proto::kProtocolVersion;
  if (other_version) last_error_ = {SdkErrorKind::OtherVersion};
  SdkError refusal;
  const WordBool accepted = Judge(status, other_version ? refusal : last_error_);
  if (!accepted || other_version) return kFalse;
  link_ = std::move(link);
  return kTrue;
}

WordBool TCZvTerm::OpenKeyed(std::unique_ptr<Link> link, const keylink::KeyEntry& entry, const keylink::HelloV2& fields,
                             const proto::Bytes& prologue, Clock::time_point deadline) {
  allows_unkeyed_ = fields.keying == keylink::Keying::AllowsUnkeyed;
  // A site key with a serial no key derives from: this is not the terminal
  // the key is for.
  const std::optional<keyed::Key> key = keylink::TerminalKey(entry, fields.serial);
  if (!key) return Fail({SdkErrorKind::WrongKey});
  key_id_ = keyed::KeyId(*key);
  switch (link->KeyedHandshake(*key, prologue, deadline)) {
    case Link::Handshake::Keyed:
      link_ = std::move(link);
      return kTrue;
    case Link::Handshake::WrongKey: return Fail({SdkErrorKind::WrongKey});
    case Link::Handshake::TimedOut: return Fail({SdkErrorKind::ConnectTimeout});
    case Link::Handshake::Lost: return Fail({SdkErrorKind::LinkLost});
    case Link::Handshake::Invalid: break;
  }
  return Fail({SdkErrorKind::NotATerminal});
}

bool TCZvTerm::Keyed() const { return link_ && link_->Keyed(); }

void TCZvTerm::CloseLink() {
  last_error_ = {};
  if (!link_) return;
  link_->Close();
  link_.reset();
}

template <typename Outcome>
bool TCZvTerm::Replied(Outcome outcome) {
  switch (outcome) {
    case Link::Outcome::Replied:
      return true;
    case Link::Outcome::TimedOut:
      link_.reset();
      Fail({SdkErrorKind::ReplyTimeout});
      return false;
    case Link::Outcome::Lost:
      link_.reset();
      Fail({SdkErrorKind::LinkLost});
      return false;
    case Link::Outcome::Invalid:
      break;
  }
  link_.reset();
  last_error_ = {SdkErrorKind::InvalidReply};
  throw EOleException(kStatusFail, kInvalidReply);
}

WordBool TCZvTerm::Call(const proto::Request& request, WideString* text) {
  if (!link_) return Fail({SdkErrorKind::NoLink});
  Link::Result result;
  try {
    result = link_->Exchange(request, Clock::now() + reply_limit_);
  } catch (const std::length_error&) {
    last_error_ = {SdkErrorKind::InvalidArgument};
    throw EOleException(kStatusInvalidArg, u"The text is too long to send to the terminal");
  }
  if (!Replied(result.outcome)) return kFalse;
  const WordBool ok = Judge(result.reply.status, last_error_);
  if (ok && text) *text = text::Utf8ToUtf16(result.reply.text);
  return ok;
}

WordBool TCZvTerm::SetTerminalEnabled(std::int32_t machine, std::int32_t flag) {
  last_error_ = {};
  std::optional<proto::Request> request = Addressed(MsgType::SetEnabled, machine);
  if (!request) return Fail({SdkErrorKind::InvalidArgument});
  request->enabled = flag != 0;
  return Call(*request, nullptr);
}

WordBool TCZvTerm::WriteOption(std::int32_t machine, const WideString& key,
                               const WideString& value) {
  last_error_ = {};
  std::optional<proto::Request> request = Addressed(MsgType::WriteOption, machine);
  if (!request) return Fail({SdkErrorKind::InvalidArgument});
  request->key = text::Utf16ToUtf8(key);
  request->value = text::Utf16ToUtf8(value);
  return Call(*request, nullptr);
}

WordBool TCZvTerm::ReadOption(std::int32_t machine, const WideString& key, WideString& value) {
  value.clear();
  last_error_ = {};
  std::optional<proto::Request> request = Addressed(MsgType::ReadOption, machine);
  if (!request) return Fail({SdkErrorKind::InvalidArgument});
  request->key = text::Utf16ToUtf8(key);
  return Call(*request, &value);
}

WordBool TCZvTerm::RestartTerminal(std::int32_t machine) {
  last_error_ = {};
  std::optional<proto::Request> request = Addressed(MsgType::Restart, machine);
  if (!request) return Fail({SdkErrorKind::InvalidArgument});
  const WordBool ok = Call(*request, nullptr);
  // An acknowledged restart ends the link at the terminal's side; ending it
  // here too makes the next call a plain "no link" instead of a write into
  // a connection that is going away.
  if (ok) link_.reset();
  return ok;
}

WordBool TCZvTerm::ReadInfo(std::int32_t machine, proto::InfoItem item, WideString& text) {
  text.clear();
  last_error_ = {};
  std::optional<proto::Request> request = Addressed(MsgType::ReadInfo, machine);
  if (!request) return Fail({SdkErrorKind::InvalidArgument});
  request->item = item;
  return Call(*request, &text);
}

WordBool TCZvTerm::ReadFirmwareVersion(std::int32_t machine, WideString& text) {
  return ReadInfo(machine, proto::InfoItem::FirmwareVersion, text);
}

WordBool TCZvTerm::ReadProductName(std::int32_t machine, WideString& text) {
  return ReadInfo(machine, proto::InfoItem::ProductName, text);
}

WordBool TCZvTerm::ReadDeviceText(std::int32_t machine, WideString& text) {
  return ReadInfo(machine, proto::InfoItem::DeviceText, text);
}

WordBool TCZvTerm::ReadVendorName(WideString& text) {
  return ReadInfo(static_cast<std::int32_t>(proto::kAnyMachine), proto::InfoItem::VendorName, text);
}

WordBool TCZvTerm::ReadSerialNumber(std::int32_t machine, WideString& text) {
  return ReadInfo(machine, proto::InfoItem::SerialNumber, text);
}

WordBool TCZvTerm::CallKeyed(std::uint8_t type, const proto::Bytes& payload, proto::Bytes* reply_payload) {
  if (!link_) return Fail({SdkErrorKind::NoLink});
  if (!link_->Keyed()) return Fail({SdkErrorKind::Refused, Status::Unsupported});
  Link::Result result = link_->ExchangePayload(type, payload, Clock::now() + reply_limit_);
  if (!Replied(result.outcome)) return kFalse;
  std::optional<std::uint16_t> status;
  if (reply_payload) {
    // The caller decodes; its status comes first either way.
    if (result.payload.size() >= 2) status = static_cast<std::uint16_t>(result.payload[0] << 8 | result.payload[1]);
    *reply_payload = std::move(result.payload);
  } else {
    status = keylink::DecodeStatusOnly(result.payload);
  }
  if (!status || *status > static_cast<std::uint16_t>(Status::Busy)) {
    link_.reset();
    last_error_ = {SdkErrorKind::InvalidReply};
    throw EOleException(kStatusFail, kInvalidReply);
  }
  return Judge(static_cast<Status>(*status), last_error_);
}

WordBool TCZvTerm::ReadState(std::int32_t machine, keylink::TerminalReport& report) {
  report = {};
  last_error_ = {};
  if (machine < 0) return Fail({SdkErrorKind::InvalidArgument});
  proto::Bytes payload;
  if (!CallKeyed(keylink::kReadState, keylink::EncodeMachineRequest(static_cast<std::uint32_t>(machine)), &payload))
    return kFalse;
  const std::optional<keylink::ReadStateReply> reply = keylink::DecodeReadStateReply(payload);
  if (!reply) {
    link_.reset();
    last_error_ = {SdkErrorKind::InvalidReply};
    throw EOleException(kStatusFail, kInvalidReply);
  }
  report = reply->report;
  return kTrue;
}

WordBool TCZvTerm::SetKey(std::int32_t machine, const keyed::Key& key) {
  last_error_ = {};
  if (machine < 0) return Fail({SdkErrorKind::InvalidArgument});
  proto::Bytes payload = keylink::EncodeSetKeyRequest(static_cast<std::uint32_t>(machine), key);
  const WordBool ok = CallKeyed(keylink::kSetKey, payload, nullptr);
  keyed::Wipe(payload.data(), payload.size());
  return ok;
}

WordBool TCZvTerm::CommitKey(std::int32_t machine) {
  last_error_ = {};
  if (machine < 0) return Fail({SdkErrorKind::InvalidArgument});
  return CallKeyed(keylink::kCommitKey, keylink::EncodeMachineRequest(static_cast<std::uint32_t>(machine)), nullptr);
}

WordBool TCZvTerm::ReadLibraryVersion(WideString& text) {
  last_error_ = {};
  text = kLibraryVersion;
  return kTrue;
}

}  // namespace zv
