// TCZvTerm: each operation is one request and one reply on the open link
// (docs/protocol.md), judged by the reply's status.
#include "zvterm_sdk.h"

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

proto::Request Hello() {
  proto::Request hello;
  hello.type = MsgType::Hello;
  hello.version = proto::kProtocolVersion;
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

TCZvTerm::TCZvTerm() = default;

TCZvTerm::~TCZvTerm() { CloseLink(); }

WordBool TCZvTerm::Fail(SdkError error) {
  last_error_ = error;
  return kFalse;
}

WordBool TCZvTerm::OpenLink(const WideString& address, std::int32_t port) {
  CloseLink();
  std::optional<text::Ipv4Octets> octets = text::ParseIpv4Literal(address);
  if (!octets || port < 1 || port > 65535) return Fail({SdkErrorKind::InvalidArgument});
  const Clock::time_point deadline = Clock::now() + sdk::kOpenLimit;
  auto link = std::make_unique<Link>();
  const Link::Connection connection = link->Connect(*octets, static_cast<std::uint16_t>(port), deadline);
  if (connection != Link::Connection::Made) return Fail({ConnectionError(connection)});
  // Whatever answers the Hello with something other than a well-formed reply
  // is not a terminal (a web server, say): no link, but no failure either.
  Link::Result result = link->Exchange(Hello(), deadline);
  if (result.outcome == Link::Outcome::TimedOut) return Fail({SdkErrorKind::ConnectTimeout});
  if (result.outcome != Link::Outcome::Replied) return Fail({SdkErrorKind::NotATerminal});
  // A terminal answers a Hello unsupported only for the version asked; a
  // version mismatch is the reason whatever else the reply says.
  const bool other_version =
      result.reply.status == Status::Unsupported || result.reply.version != proto::kProtocolVersion;
  if (other_version) last_error_ = {SdkErrorKind::OtherVersion};
  SdkError refusal;
  const WordBool accepted = Judge(result.reply.status, other_version ? refusal : last_error_);
  if (!accepted || other_version) return kFalse;
  link_ = std::move(link);
  return kTrue;
}

void TCZvTerm::CloseLink() {
  last_error_ = {};
  if (!link_) return;
  link_->Close();
  link_.reset();
}

WordBool TCZvTerm::Call(const proto::Request& request, WideString* text) {
  if (!link_) return Fail({SdkErrorKind::NoLink});
  Link::Result result;
  try {
    result = link_->Exchange(request, Clock::now() + sdk::kReplyLimit);
  } catch (const std::length_error&) {
    last_error_ = {SdkErrorKind::InvalidArgument};
    throw EOleException(kStatusInvalidArg, u"The text is too long to send to the terminal");
  }
  switch (result.outcome) {
    case Link::Outcome::Replied:
      break;
    case Link::Outcome::TimedOut:
      link_.reset();
      return Fail({SdkErrorKind::ReplyTimeout});
    case Link::Outcome::Lost:
      link_.reset();
      return Fail({SdkErrorKind::LinkLost});
    case Link::Outcome::Invalid:
      link_.reset();
      last_error_ = {SdkErrorKind::InvalidReply};
      throw EOleException(kStatusFail, kInvalidReply);
  }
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

WordBool TCZvTerm::ReadLibraryVersion(WideString& text) {
  last_error_ = {};
  text = kLibraryVersion;
  return kTrue;
}

}  // namespace zv
