/*
 * Gives the cases their vocabulary: Context opens links, sends frames and reads replies, and each
 * check turns a mismatch into a Failure carrying expected and got text, or a declined request into
 * a Skip. Describe and Printable render what arrived into those texts. The *Of functions build the
 * request values that Call encodes and sends. OptionGuard reads an option on its own link when it
 * is constructed and, if the option was found and marked as changed, writes the old value back on
 * a fresh link when it is destroyed.
 */
#include "context.h"

#include <cstdio>

namespace zv::conform {

using proto::MsgType;
using proto::Reply;
using proto::Request;
using proto::Status;

namespace {

// Milliseconds as seconds to one decimal: 1500 ms gives "1.5 s".
std::string Seconds(Ms ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms.count()) / 1000.0);
  return text;
}

// A message type as two lowercase hex digits, for comparing an expected reply type with the one
// received.
std::string TypeText(std::uint8_t type) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x", type);
  return text;
}

}  // namespace

// Shows at most the first 64 bytes. Printable ASCII other than the double quote and backslash is
// kept as is; every other byte becomes \xNN, so a"b prints as "a\x22b" (3 bytes). The byte count
// is always the full length.
std::string Printable(const std::string& bytes) {
  std::string text = "\"";
  for (const char ch : bytes.substr(0, 64)) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x20 && byte < 0x7f && ch != '"' && ch != '\\') {
      text += ch;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      text += escaped;
    }
  }
  if (bytes.size() > 64) text += "...";
  return text + "\" (" + std::to_string(bytes.size()) + " bytes)";
}

std::string Describe(const Received& received) {
  // A timeout or close that comes after some bytes is reported with those bytes, since a partial
  // frame is a different fault from silence.
  switch (received.what) {
    case Got::Timeout:
      return received.raw.empty() ? "nothing within " + Seconds(received.took)
                                  : "an incomplete frame, then nothing: " + Hex(received.raw);
    case Got::Closed:
      return received.raw.empty() ? "the connection closed with no reply"
                                  : "the connection closed after " + Hex(received.raw);
    case Got::BadHeader: return "a frame with a bad header: " + Hex(received.raw);
    // A full frame, and any value outside the listed ones, falls through to the generic
    // description below.
    case Got::Frame: break;
  }
  return "a frame: " + Hex(received.raw);
}

// The version is shown only for Hello replies, and the text only where the protocol says this type
// and status carry one.
std::string Describe(const Reply& reply, MsgType type) {
  std::string text = "status " + std::to_string(static_cast<int>(reply.status)) + " " +
                     proto::StatusName(reply.status);
  if (type == MsgType::Hello) text += ", version " + std::to_string(reply.version);
  if (proto::ReplyHasText(type, reply.status)) text += ", text " + Printable(reply.text);
  return text;
}

// Refused becomes a Skip, which RunCase records as Declined and which counts toward an incomplete
// run; any other status besides ok is a Failure.
void NeedDone(const Reply& reply, const std::string& what) {
  if (reply.status == Status::Refused) {
    throw Skip{"the terminal refused " + what +
               " (1 refused, which the protocol allows); the case needs it carried out"};
  }
  if (reply.status != Status::Ok) {
    throw Failure{what + " answered 0 ok", "status " + std::to_string(static_cast<int>(reply.status)) +
                                               " " + proto::StatusName(reply.status)};
  }
}

void ExpectStatus(const Reply& reply, MsgType type, Status status, const std::string& what) {
  if (reply.status != status) {
    throw Failure{what + " answered " + std::to_string(static_cast<int>(status)) + " " + proto::StatusName(status),
                  Describe(reply, type)};
  }
}

// The allowed statuses are listed in the set's order, joined by "or", so the expected text reads
// like "answered 0 ok or 3 ...".
void ExpectOneOf(const Reply& reply, MsgType type, const std::set<Status>& statuses, const std::string& what) {
  if (statuses.count(reply.status)) return;
  std::string allowed;
  for (const Status status : statuses) {
    allowed += (allowed.empty() ? "" : " or ") + std::to_string(static_cast<int>(status)) + " " +
               proto::StatusName(status);
  }
  throw Failure{what + " answered " + allowed, Describe(reply, type)};
}

// Failing to connect within the case timeout fails the case instead of skipping it, because
// reaching the terminal is something every case needs.
Link Context::Connect() {
  Link link;
  if (!link.probe->Connect(settings_.target, timeout())) {
    throw Failure{"a TCP connection to " + settings_.target.address + ":" + std::to_string(settings_.target.port),
                  "refused, or no answer within " + Seconds(timeout())};
  }
  return link;
}

// Called from ReadReply on every Hello reply, so a Refused or Busy Hello skips the case before
// Open's status check could fail it.
void NeedLink(const Reply& hello) {
  if (hello.status == Status::Refused || hello.status == Status::Busy) {
    throw Skip{std::string("the terminal declined the link (Hello answered ") + proto::StatusName(hello.status) +
               ", which the protocol allows); the case needs one"};
  }
}

// After the Hello, the link's next_id has already moved past the id the Hello used.
Link Context::Open(const std::string& client) {
  Link link = Connect();
  const Reply reply = Call(link, HelloOf(proto::kProtocolVersion, client));
  // The version the reply names is R-9-2's to check, not every case's.
  ExpectStatus(reply, MsgType::Hello, Status::Ok, "a Hello of version 1");
  return link;
}

// The same case timeout applies to writing, so a terminal that stops reading fails the case
// instead of blocking it.
void Context::Send(Link& link, const proto::Bytes& bytes) {
  if (!link.probe->Send(bytes, timeout())) {
    throw Failure{"the terminal to take " + std::to_string(bytes.size()) + " bytes",
                  "the connection closed or stopped reading"};
  }
}

// Returns the raw frame, unchecked, for the cases that judge a reply's bytes themselves; limit
// replaces the case timeout when given.
Received Context::Exchange(Link& link, const proto::Bytes& frame, std::optional<Ms> limit) {
  Send(link, frame);
  return link.probe->ReadFrame(limit.value_or(timeout()));
}

// Checks are made in this order: a whole frame arrived, its type is the request's type with the
// reply bit set, its id matches, and its payload decodes. The first mismatch is reported with the
// raw bytes.
Reply Context::ReadReply(Link& link, MsgType type, std::uint32_t id, std::optional<Ms> limit) {
  const Received received = link.probe->ReadFrame(limit.value_or(timeout()));
  const std::string what = std::string("a reply to ") + proto::MsgTypeName(type) + " id " + std::to_string(id);
  if (received.what != Got::Frame) throw Failure{what, Describe(received)};
  const auto reply_type = static_cast<std::uint8_t>(static_cast<std::uint8_t>(type) | proto::kReplyBit);
  if (received.header.type != reply_type) {
    throw Failure{what + " of type " + TypeText(reply_type), "type " + TypeText(received.header.type) + ": " +
                                                                 Hex(received.raw)};
  }
  if (received.header.request_id != id) {
    throw Failure{what, "id " + std::to_string(received.header.request_id) + ": " + Hex(received.raw)};
  }
  const std::optional<Reply> reply = proto::DecodeReplyPayload(type, received.Payload());
  if (!reply) throw Failure{what + " whose payload decodes as its type defines", Hex(received.raw)};
  // A declined Hello becomes a Skip here, before any caller's ExpectStatus sees it.
  if (type == MsgType::Hello) NeedLink(*reply);
  return *reply;
}

// Lets a case pick the id, such as a reused or an out-of-order one; the reply must still carry
// that same id.
Reply Context::CallWithId(Link& link, const Request& request, std::uint32_t id) {
  Send(link, proto::EncodeRequest(id, request));
  return ReadReply(link, request.type, id);
}

// Uses the link's next id and advances it, so successive calls on one link carry increasing ids.
Reply Context::Call(Link& link, const Request& request) { return CallWithId(link, request, link.next_id++); }

// Passes only on a close with no bytes first; silence until the timeout and any bytes sent before
// closing each fail the case with their own message.
void Context::ExpectClosed(Link& link, const std::string& after) {
  const Received received = link.probe->WaitClose(timeout());
  if (received.what == Got::Closed && received.raw.empty()) return;
  if (received.what == Got::Timeout && received.raw.empty()) {
    throw Failure{"the connection closed with no reply after " + after,
                  "still open after " + Seconds(timeout())};
  }
  throw Failure{"the connection closed with no reply after " + after, Describe(received)};
}

// Even a partial frame within the window counts as something more and fails the case.
void Context::ExpectQuiet(Link& link, Ms window, const std::string& after) {
  const Received received = link.probe->ReadFrame(window);
  if (received.what == Got::Timeout && received.raw.empty()) return;
  throw Failure{"nothing more after " + after, Describe(received)};
}

// ReadInfo item 1 serves as a probe that the link is still being served; any status other than ok
// fails the case.
void Context::ExpectServed(Link& link, const std::string& after) {
  const Reply reply = Call(link, InfoOf(machine(), 1));
  if (reply.status != Status::Ok) {
    throw Failure{"the link still served after " + after + " (ReadInfo 01 answered 0 ok)",
                  Describe(reply, MsgType::ReadInfo)};
  }
}

// Every field the builder does not set keeps the Request's default.
Request HelloOf(std::uint16_t version, const std::string& client) {
  Request request;
  request.type = MsgType::Hello;
  request.version = version;
  request.client = client;
  return request;
}

Request InfoOf(std::uint32_t machine, std::uint8_t item) {
  Request request;
  request.type = MsgType::ReadInfo;
  request.machine = machine;
  request.item = static_cast<proto::InfoItem>(item);
  return request;
}

Request ReadOf(std::uint32_t machine, const std::string& key) {
  Request request;
  request.type = MsgType::ReadOption;
  request.machine = machine;
  request.key = key;
  return request;
}

// Built on ReadOf, so the machine and key are filled in exactly as a read would fill them.
Request WriteOf(std::uint32_t machine, const std::string& key, const std::string& value) {
  Request request = ReadOf(machine, key);
  request.type = MsgType::WriteOption;
  request.value = value;
  return request;
}

Request EnableOf(std::uint32_t machine, bool enabled) {
  Request request;
  request.type = MsgType::SetEnabled;
  request.machine = machine;
  request.enabled = enabled;
  return request;
}

Request RestartOf(std::uint32_t machine) {
  Request request;
  request.type = MsgType::Restart;
  request.machine = machine;
  return request;
}

Request GoodbyeOf() {
  Request request;
  request.type = MsgType::Goodbye;
  return request;
}

// Uses a link of its own, so the case's links and their ids are unaffected.
OptionGuard::OptionGuard(Context& context, std::string key) : context_(context), key_(std::move(key)) {
  Link link = context_.Open();
  const Reply reply = context_.Call(link, ReadOf(context_.machine(), key_));
  // An unknown option leaves found_ empty, so the destructor writes nothing back; any status other
  // than ok or unknown option fails the case at once.
  if (reply.status == Status::Ok) {
    found_ = reply.text;
  } else if (reply.status != Status::UnknownOption) {
    throw Failure{"ReadOption " + key_ + " answered 0 or 3", Describe(reply, MsgType::ReadOption)};
  }
}

// Restores the option only when changed_ is set and an old value was read. A fresh link is used
// because the case's own links may be closed by then.
OptionGuard::~OptionGuard() {
  if (!changed_ || !found_) return;
  try {
    Link link = context_.Open();
    context_.Call(link, WriteOf(context_.machine(), key_, *found_));
    // The Goodbye is sent without reading a reply. The catch below keeps any Failure from leaving
    // the destructor, which could otherwise end the program while another exception is already
    // propagating.
    context_.Send(link, proto::EncodeRequest(link.next_id++, GoodbyeOf()));
  } catch (...) {
    // Best effort: the case's own verdict already says what went wrong.
  }
}

// Gives a value different from the one found: "0" becomes "1", and any other value, or no value,
// becomes "0".
std::string OptionGuard::Other() const { return found_ && *found_ == "0" ? "1" : "0"; }

}  // namespace zv::conform
