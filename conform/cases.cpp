// The cases, in the order of docs/protocol.md. Each checks one requirement
// of a terminal from the network; rules the network cannot show are listed
// with the reason, so a report walks the whole standard.
#include <algorithm>
#include <thread>

#include "context.h"
#include "protocol/utf.h"

namespace zv::conform {

using proto::Bytes;
using proto::MsgType;
using proto::Reply;
using proto::Status;
using namespace std::chrono_literals;

namespace {

constexpr char kKey[] = "WIFI";            // the tool's option, held by every terminal it serves
constexpr char kOtherKey[] = "ZVWIFI";
constexpr char kUnknownKey[] = "zvconform.no-such-option";
constexpr Ms kQuietWindow = 300ms;         // long enough for an unasked frame on a LAN
// R-7.5-2 keeps a silent link for 30 s; a few of them keep the run short.
constexpr Ms kIdleWait = 3000ms;

std::uint32_t Id(Link& link) { return link.next_id++; }

// A frame with any header bytes: for the malformed cases.
Bytes RawFrame(std::uint8_t type, std::uint32_t id, const Bytes& payload, std::uint32_t length,
               std::array<std::uint8_t, 4> magic = {'Z', 'V', 'L', 'K'}, std::uint8_t version = 1,
               std::uint16_t reserved = 0) {
  Bytes frame(magic.begin(), magic.end());
  frame.push_back(version);
  frame.push_back(type);
  frame.push_back(static_cast<std::uint8_t>(reserved >> 8));
  frame.push_back(static_cast<std::uint8_t>(reserved));
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(id >> shift));
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(length >> shift));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

Bytes RawFrame(std::uint8_t type, std::uint32_t id, const Bytes& payload) {
  return RawFrame(type, id, payload, static_cast<std::uint32_t>(payload.size()));
}

Bytes U32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes TextField(const std::string& text) {
  Bytes field(2 + text.size());
  field[0] = static_cast<std::uint8_t>(text.size() >> 8);
  field[1] = static_cast<std::uint8_t>(text.size());
  std::copy(text.begin(), text.end(), field.begin() + 2);
  return field;
}

std::string StatusText(Status status) {
  return std::to_string(static_cast<int>(status)) + " " + proto::StatusName(status);
}

bool ValidUtf8(const std::string& text) {
  return proto::Utf16ToUtf8(proto::Utf8ToUtf16(text)) == text;
}

// --- 2 Roles and transport --------------------------------------------

void AcceptsLinks(Context& c) {
  Link link = c.Open();
  c.ExpectServed(link, "the handshake");
}

void SpeaksOnlyWhenAsked(Context& c) {
  Link link = c.Connect();
  c.ExpectQuiet(link, kQuietWindow, "the TCP connect, before any request");
  c.Call(link, HelloOf(1, "zvconform"));
  c.ExpectQuiet(link, kQuietWindow, "the Hello reply");
  c.Call(link, InfoOf(c.machine(), 1));
  c.ExpectQuiet(link, kQuietWindow, "the ReadInfo reply");
}

void OneReplyEach(Context& c) {
  Link link = c.Open();
  const std::vector<proto::Request> requests = {InfoOf(c.machine(), 2), ReadOf(c.machine(), kKey),
                                                ReadOf(c.machine(), kUnknownKey),
                                                InfoOf(c.other_machine(), 1)};
  for (const auto& request : requests) {
    c.Call(link, request);
    c.ExpectQuiet(link, kQuietWindow, std::string("the reply to ") + proto::MsgTypeName(request.type));
  }
  const Received unknown = c.Exchange(link, RawFrame(0x30, Id(link), {}));
  if (unknown.what != Got::Frame) throw Failure{"one reply to request type 30", Describe(unknown)};
  c.ExpectQuiet(link, kQuietWindow, "the reply to request type 30");
}

void AnswersPipelinedInOrder(Context& c) {
  Link link = c.Connect();
  Bytes all = proto::EncodeRequest(1, HelloOf(1, "zvconform"));
  const std::vector<proto::Request> requests = {InfoOf(c.machine(), 1), ReadOf(c.machine(), kUnknownKey),
                                                InfoOf(c.machine(), 5), InfoOf(c.other_machine(), 2),
                                                ReadOf(c.machine(), kKey)};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const Bytes frame = proto::EncodeRequest(static_cast<std::uint32_t>(i + 2), requests[i]);
    all.insert(all.end(), frame.begin(), frame.end());
  }
  c.Send(link, all);
  ExpectStatus(c.ReadReply(link, MsgType::Hello, 1), MsgType::Hello, Status::Ok, "the pipelined Hello");
  for (std::size_t i = 0; i < requests.size(); ++i) {
    c.ReadReply(link, requests[i].type, static_cast<std::uint32_t>(i + 2));
  }
}

// --- 3 Encoding --------------------------------------------------------

void BigEndian(Context& c) {
  Link link = c.Open();
  for (const std::uint32_t id : {0x01020304u, 0xfffffffeu, 0x00000100u}) {
    const Received received = c.Exchange(link, proto::EncodeRequest(id, InfoOf(c.machine(), 1)));
    if (received.what != Got::Frame || received.header.request_id != id) {
      throw Failure{"request id " + Hex(U32(id)) + " echoed in the same byte order", Describe(received)};
    }
    const Bytes payload = received.Payload();
    if (payload.size() < 4 || payload[0] != 0 || payload[1] != 0 ||
        static_cast<std::size_t>((payload[2] << 8) | payload[3]) != payload.size() - 4) {
      throw Failure{"status 00 00 then a text whose big-endian length fills the payload", Hex(received.raw)};
    }
  }
}

void TextsAreCounted(Context& c) {
  Link link = c.Open();
  for (std::uint8_t item = 1; item <= 5; ++item) {
    const Reply reply = c.Call(link, InfoOf(c.machine(), item));
    ExpectStatus(reply, MsgType::ReadInfo, Status::Ok, "ReadInfo " + std::to_string(item));
  }
}

// A link opened with client name `client`, a ReadOption of `key` and a
// WriteOption of WIFI = `value`: each answered, and the link kept.
void TextsAnswered(Context& c, const std::string& client, const std::string& key, const std::string& value,
                   const std::string& texts) {
  Link link = c.Open(client);
  ExpectOneOf(c.Call(link, ReadOf(c.machine(), key)), MsgType::ReadOption, {Status::Ok, Status::UnknownOption},
              "ReadOption of key " + Printable(key));
  OptionGuard guard(c, kKey);
  guard.Changed();
  ExpectOneOf(c.Call(link, WriteOf(c.machine(), kKey, value)), MsgType::WriteOption, {Status::Ok, Status::Refused},
              "WriteOption WIFI = " + Printable(value));
  c.ExpectServed(link, texts);
}

void EmptyTexts(Context& c) { TextsAnswered(c, "", "", "", "texts of length 0"); }

void TextsAreBytes(Context& c) {
  OptionGuard guard(c, kKey);
  if (!guard.held()) throw Skip{"the terminal holds no WIFI option"};
  Link link = c.Open();
  const std::string marker = " zvconform Ab ";
  guard.Changed();
  NeedDone(c.Call(link, WriteOf(c.machine(), kKey, marker)), "a write of WIFI");
  const Reply back = c.Call(link, ReadOf(c.machine(), kKey));
  if (back.status != Status::Ok || back.text != marker) {
    throw Failure{"WIFI read back as written, " + Printable(marker), Describe(back, MsgType::ReadOption)};
  }
  for (const std::string key : {"wifi", "WIFI ", " WIFI", "Wifi"}) {
    const Reply other = c.Call(link, ReadOf(c.machine(), key));
    if (other.status == Status::Ok && other.text == marker) {
      throw Failure{"key " + Printable(key) + " not taken for WIFI", Describe(other, MsgType::ReadOption)};
    }
  }
}

void SendsValidUtf8(Context& c) {
  Link link = c.Connect();
  const Reply hello = c.Call(link, HelloOf(1, "zvconform"));
  if (!ValidUtf8(hello.text)) throw Failure{"the Hello reply's name in valid UTF-8", Printable(hello.text)};
  for (std::uint8_t item = 1; item <= 5; ++item) {
    const Reply reply = c.Call(link, InfoOf(c.machine(), item));
    if (!ValidUtf8(reply.text)) {
      throw Failure{"ReadInfo " + std::to_string(item) + " in valid UTF-8", Printable(reply.text)};
    }
  }
  for (const char* key : {kKey, kOtherKey}) {
    const Reply reply = c.Call(link, ReadOf(c.machine(), key));
    if (!ValidUtf8(reply.text)) throw Failure{std::string(key) + " in valid UTF-8", Printable(reply.text)};
  }
}

void InvalidUtf8IsNoError(Context& c) {
  TextsAnswered(c, "zvconform \xff\xfe", "\xc0\x80zv\xed\xa0\x80", "a\xff" "b", "texts of invalid UTF-8");
}

void StoresCleanedUtf8(Context& c) {
  OptionGuard guard(c, kKey);
  Link link = c.Open();
  guard.Changed();
  NeedDone(c.Call(link, WriteOf(c.machine(), kKey, "a\xff" "b")), "a write of WIFI = 61 ff 62");
  const Reply back = c.Call(link, ReadOf(c.machine(), kKey));
  if (back.status != Status::Ok || back.text != "a\xef\xbf\xbd" "b") {
    throw Failure{"WIFI read back as 61 ef bf bd 62", Describe(back, MsgType::ReadOption)};
  }
}

// --- 4 The frame ---------------------------------------------------------

// Every request a case may send without changing the terminal, and a reply
// header that must come back for each.
void ReplyHeaders(Context& c) {
  Link link = c.Connect();
  struct Sent {
    Bytes frame;
    std::uint8_t reply_type;
  };
  const std::vector<Sent> sent = {
      {proto::EncodeRequest(1, HelloOf(1, "zvconform")), 0x81},
      {proto::EncodeRequest(2, InfoOf(c.machine(), 1)), 0xa0},
      {proto::EncodeRequest(3, ReadOf(c.machine(), kKey)), 0x92},
      {proto::EncodeRequest(4, ReadOf(c.machine(), kUnknownKey)), 0x92},
      {proto::EncodeRequest(5, InfoOf(c.other_machine(), 1)), 0xa0},
      {proto::EncodeRequest(6, WriteOf(c.other_machine(), kKey, "1")), 0x91},
      {proto::EncodeRequest(7, EnableOf(c.other_machine(), true)), 0x90},
      {proto::EncodeRequest(8, RestartOf(c.other_machine())), 0x93},
      {RawFrame(0x30, 9, {}), 0xb0},
  };
  for (const Sent& s : sent) {
    const Received received = c.Exchange(link, s.frame);
    if (s.reply_type == 0x81 && received.what == Got::Frame) {
      if (const auto hello = proto::DecodeReplyPayload(MsgType::Hello, received.Payload())) NeedLink(*hello);
    }
    const std::string asked = "a reply to " + Hex(Bytes(s.frame.begin(), s.frame.begin() + 16)) + ": ";
    if (received.what != Got::Frame) {
      throw Failure{asked + "magic 5a 56 4c 4b, version 01, reserved 00 00", Describe(received)};
    }
    if (received.header.type != s.reply_type) {
      throw Failure{asked + "type " + Hex({s.reply_type}), Hex(received.raw)};
    }
  }
}

void ChecksHeaderBeforeHandshake(Context& c) {
  Link link = c.Connect();
  const Bytes hello = proto::EncodeRequest(1, HelloOf(1, "zvconform"));
  Bytes version_two = hello;
  version_two[4] = 2;
  c.Send(link, version_two);
  c.ExpectClosed(link, "a Hello whose header's version byte is 02");
}

void EchoesAnyId(Context& c) {
  Link link = c.Connect();
  ExpectStatus(c.CallWithId(link, HelloOf(1, "zvconform"), 1000), MsgType::Hello, Status::Ok, "a Hello of id 1000");
  for (const std::uint32_t id : {7u, 7u, 3u, 0u, 0xffffffffu, 1000u}) {
    c.CallWithId(link, InfoOf(c.machine(), 2), id);
  }
}

void RepliesWithinLimit(Context& c) {
  Link link = c.Open();
  for (std::uint8_t item = 1; item <= 5; ++item) c.Call(link, InfoOf(c.machine(), item));
  c.Call(link, ReadOf(c.machine(), kKey));
  c.Call(link, ReadOf(c.machine(), kUnknownKey));
}

void OversizeLengthBeforeAnyPayload(Context& c) {
  for (const std::uint32_t length : {0x00010001u, 0xffffffffu}) {
    Link link = c.Connect();
    c.Send(link, RawFrame(0x01, 1, {}, length));
    c.ExpectClosed(link, "a Hello header naming a payload of " + std::to_string(length) + " bytes, none sent");
  }
}

void AcceptsEveryLength(Context& c) {
  Link link = c.Open();
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}}) {
    const Bytes frame = RawFrame(0x30, Id(link), Bytes(size, 0x5a));
    // Half, a pause, the rest: the terminal waits for the whole payload.
    const std::size_t half = frame.size() / 2;
    if (size > 0) {
      c.Send(link, Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(half)));
      const Received early = link.probe->ReadFrame(kQuietWindow);
      if (early.what != Got::Timeout || !early.raw.empty()) {
        throw Failure{"no reply before the whole payload of " + std::to_string(size) + " bytes is in",
                      Describe(early)};
      }
      c.Send(link, Bytes(frame.begin() + static_cast<std::ptrdiff_t>(half), frame.end()));
    } else {
      c.Send(link, frame);
    }
    const Received reply = link.probe->ReadFrame(c.timeout());
    if (reply.what != Got::Frame || reply.header.type != 0xb0) {
      throw Failure{"type 30 with a payload of " + std::to_string(size) + " bytes answered (type b0)",
                    Describe(reply)};
    }
  }
  c.ExpectServed(link, "payloads of 0, 1 and 65536 bytes");
}

void AnyCutOfTheStream(Context& c) {
  Link link = c.Connect();
  const auto byte_by_byte = [&](const Bytes& bytes) {
    for (const std::uint8_t byte : bytes) {
      c.Send(link, {byte});
      std::this_thread::sleep_for(1ms);
    }
  };
  byte_by_byte(proto::EncodeRequest(1, HelloOf(1, "zvconform")));
  ExpectStatus(c.ReadReply(link, MsgType::Hello, 1), MsgType::Hello, Status::Ok, "a Hello sent a byte at a time");
  byte_by_byte(Concat({proto::EncodeRequest(2, InfoOf(c.machine(), 3)), proto::EncodeRequest(3, ReadOf(c.machine(), kKey))}));
  ExpectStatus(c.ReadReply(link, MsgType::ReadInfo, 2), MsgType::ReadInfo, Status::Ok,
               "a ReadInfo sent a byte at a time");
  c.ReadReply(link, MsgType::ReadOption, 3);
  // Two frames and a half in one write, then the rest.
  const Bytes two = Concat({proto::EncodeRequest(4, InfoOf(c.machine(), 1)),
                            proto::EncodeRequest(5, InfoOf(c.machine(), 2)),
                            proto::EncodeRequest(6, InfoOf(c.machine(), 4))});
  c.Send(link, Bytes(two.begin(), two.end() - 9));
  std::this_thread::sleep_for(50ms);
  c.Send(link, Bytes(two.end() - 9, two.end()));
  for (std::uint32_t id = 4; id <= 6; ++id) c.ReadReply(link, MsgType::ReadInfo, id);
}

// --- 5 Status codes -------------------------------------------------------

struct Allowed {
  proto::Request request;
  std::set<Status> statuses;  // the table of 5
};

void StatusesAllowed(Context& c) {
  Link link = c.Open();
  const std::set<Status> addressed = {Status::Ok, Status::Refused, Status::WrongMachine, Status::BadRequest};
  const std::vector<Allowed> table = {
      {InfoOf(c.machine(), 1), {Status::Ok, Status::WrongMachine, Status::BadRequest}},
      {InfoOf(0, 5), {Status::Ok, Status::WrongMachine, Status::BadRequest}},
      {ReadOf(c.machine(), kKey), {Status::Ok, Status::WrongMachine, Status::UnknownOption, Status::BadRequest}},
      {ReadOf(c.machine(), kUnknownKey), {Status::Ok, Status::WrongMachine, Status::UnknownOption, Status::BadRequest}},
      {ReadOf(c.other_machine(), kKey), {Status::Ok, Status::WrongMachine, Status::UnknownOption, Status::BadRequest}},
      {WriteOf(c.other_machine(), kKey, "1"), addressed},
      {EnableOf(c.other_machine(), false), addressed},
      {RestartOf(c.other_machine()), addressed},
  };
  for (const Allowed& row : table) {
    ExpectOneOf(c.Call(link, row.request), row.request.type, row.statuses, proto::MsgTypeName(row.request.type));
  }
}

void NoStatusAbove6(Context& c) {
  Link link = c.Open();
  const std::vector<Bytes> frames = {proto::EncodeRequest(2, InfoOf(c.machine(), 1)),
                                     proto::EncodeRequest(3, ReadOf(c.machine(), kUnknownKey)),
                                     proto::EncodeRequest(4, EnableOf(c.other_machine(), true)),
                                     RawFrame(0x31, 5, {1, 2, 3})};
  for (const Bytes& frame : frames) {
    const Received received = c.Exchange(link, frame);
    const Bytes payload = received.what == Got::Frame ? received.Payload() : Bytes{};
    if (payload.size() < 2 || ((payload[0] << 8) | payload[1]) > 6) {
      throw Failure{"a reply beginning with a status from 0 to 6", Describe(received)};
    }
  }
}

void RefusalChangesNothing(Context& c) {
  OptionGuard guard(c, kKey);
  if (!guard.held()) throw Skip{"the terminal holds no WIFI option"};
  Link link = c.Open();
  // Both writes may be refused: 21845 bytes of ff grow past the 65532 a
  // terminal that cleans texts can hold, and CR LF in a value is refused by
  // terminals that store lines. Whatever is refused must leave WIFI alone.
  const std::vector<std::string> values = {std::string(21845, '\xff'), "0\r\n1"};
  bool refused = false;
  for (const std::string& value : values) {
    guard.Changed();
    const Reply write = c.Call(link, WriteOf(c.machine(), kKey, value));
    if (write.status != Status::Refused) {
      c.Call(link, WriteOf(c.machine(), kKey, guard.value()));
      continue;
    }
    refused = true;
    const Reply back = c.Call(link, ReadOf(c.machine(), kKey));
    if (back.status != Status::Ok || back.text != guard.value()) {
      throw Failure{"WIFI still " + Printable(guard.value()) + " after a refused write",
                    Describe(back, MsgType::ReadOption)};
    }
  }
  if (!refused) throw Skip{"the terminal refused none of the writes this case tries"};
}

// --- 6 Messages -----------------------------------------------------------

void RepliesExactPayloads(Context& c) {
  Link link = c.Connect();
  const std::vector<proto::Request> requests = {HelloOf(1, "zvconform"), InfoOf(c.machine(), 2),
                                                ReadOf(c.machine(), kKey), ReadOf(c.machine(), kUnknownKey),
                                                EnableOf(c.other_machine(), true), RestartOf(c.other_machine())};
  // Call decodes each reply strictly: a short payload or bytes left over fail.
  for (const auto& request : requests) c.Call(link, request);
}

void TextOnlyOnOk(Context& c) {
  Link link = c.Open();
  struct Row {
    proto::Request request;
    std::size_t payload;  // the exact reply payload: the status alone
  };
  const std::vector<Row> rows = {{ReadOf(c.machine(), kUnknownKey), 2}, {ReadOf(c.other_machine(), kKey), 2},
                                 {InfoOf(c.other_machine(), 1), 2},     {WriteOf(c.other_machine(), kKey, "1"), 2},
                                 {EnableOf(c.other_machine(), true), 2}, {RestartOf(c.other_machine()), 2}};
  for (const Row& row : rows) {
    const Received received = c.Exchange(link, proto::EncodeRequest(Id(link), row.request));
    if (received.what != Got::Frame || received.header.payload_length != row.payload) {
      throw Failure{std::string("the reply to ") + proto::MsgTypeName(row.request.type) +
                        " with no text: a payload of the 2 status bytes",
                    Describe(received)};
    }
  }
  Link refused = c.Connect();
  const Received hello = c.Exchange(refused, proto::EncodeRequest(1, HelloOf(2, "zvconform")));
  if (hello.what != Got::Frame || !proto::DecodeReplyPayload(MsgType::Hello, hello.Payload())) {
    throw Failure{"the reply to a Hello of version 2 with its version and name", Describe(hello)};
  }
}

// --- 6.1 Hello -------------------------------------------------------------

void HelloOpensLink(Context& c) {
  Link link = c.Open();
  c.ExpectServed(link, "a Hello answered 0");
}

void OtherVersionUnsupported(Context& c) {
  for (const std::uint16_t version : {std::uint16_t{2}, std::uint16_t{0}, std::uint16_t{0xffff}}) {
    Link link = c.Connect();
    const Reply reply = c.Call(link, HelloOf(version, "zvconform"));
    if (reply.status != Status::Unsupported || reply.version != 1) {
      throw Failure{"a Hello of version " + std::to_string(version) + " answered 5 unsupported, version 1",
                    Describe(reply, MsgType::Hello)};
    }
    c.ExpectClosed(link, "the reply to a Hello of version " + std::to_string(version));
  }
}

void ClosesAfterHelloNotOk(Context& c) {
  Link link = c.Connect();
  const Received received = c.Exchange(link, proto::EncodeRequest(1, HelloOf(2, "zvconform")));
  const auto reply = proto::DecodeReplyPayload(MsgType::Hello, received.Payload());
  if (received.what != Got::Frame || received.header.type != 0x81 || !reply || reply->status == Status::Ok) {
    throw Failure{"a Hello of version 2 answered with a status other than 0", Describe(received)};
  }
  c.ExpectClosed(link, "a Hello reply of status " + StatusText(reply->status));
}

void AnyClientName(Context& c) {
  const std::vector<std::string> names = {"", "zvterm_sdk 1.0.0", "another-client/9.9 (test)",
                                          std::string("\x00\x01\n\x7f", 4), std::string(4000, 'n')};
  for (const std::string& name : names) {
    Link link = c.Connect();
    const Reply reply = c.Call(link, HelloOf(1, name));
    ExpectStatus(reply, MsgType::Hello, Status::Ok, "a Hello from client " + Printable(name));
  }
}

void SecondHello(Context& c) {
  Link link = c.Open();
  ExpectStatus(c.Call(link, HelloOf(1, "zvconform again")), MsgType::Hello, Status::Ok,
               "a second Hello of version 1 on an open link");
  c.ExpectServed(link, "a second Hello");
  const Reply other = c.Call(link, HelloOf(2, "zvconform"));
  if (other.status != Status::Unsupported) {
    throw Failure{"a Hello of version 2 on an open link answered 5 unsupported", Describe(other, MsgType::Hello)};
  }
  c.ExpectClosed(link, "a Hello on an open link answered 5");
}

// --- 6.2 Goodbye -----------------------------------------------------------

void GoodbyeNoReply(Context& c) {
  Link link = c.Open();
  c.Send(link, proto::EncodeRequest(Id(link), GoodbyeOf()));
  c.ExpectClosed(link, "a Goodbye");
}

void IgnoresAfterGoodbye(Context& c) {
  Link link = c.Open();
  c.Send(link, Concat({proto::EncodeRequest(2, GoodbyeOf()), proto::EncodeRequest(3, InfoOf(c.machine(), 1)),
                       proto::EncodeRequest(4, ReadOf(c.machine(), kKey))}));
  c.ExpectClosed(link, "a Goodbye followed by two requests in the same write");
}

// --- 6.3 SetEnabled --------------------------------------------------------

void SetEnabledAnswered(Context& c) {
  Link link = c.Open();
  for (const bool enabled : {false, true}) {
    ExpectOneOf(c.Call(link, EnableOf(c.machine(), enabled)), MsgType::SetEnabled, {Status::Ok, Status::Refused},
                std::string("SetEnabled ") + (enabled ? "01" : "00"));
  }
}

void ServesWhileDisabled(Context& c) {
  Link link = c.Open();
  NeedDone(c.Call(link, EnableOf(c.machine(), false)), "a disable");
  c.ExpectServed(link, "a disable");
  ExpectStatus(c.Call(link, ReadOf(c.machine(), kUnknownKey)), MsgType::ReadOption, Status::UnknownOption,
               "ReadOption of an unknown key, out of operation,");
  Link other = c.Open();
  c.ExpectServed(other, "a disable on another link");
  c.Call(link, EnableOf(c.machine(), true));
}

// --- 6.4 WriteOption, 6.5 ReadOption ----------------------------------------

void WriteMeansHeld(Context& c) {
  OptionGuard guard(c, kKey);
  if (!guard.held()) throw Skip{"the terminal holds no WIFI option"};
  Link link = c.Open();
  guard.Changed();
  const std::string value = guard.Other();
  const Reply write = c.Call(link, WriteOf(c.machine(), kKey, value));
  NeedDone(write, "a write of WIFI = " + value);
  const Reply back = c.Call(link, ReadOf(c.machine(), kKey));
  if (back.status != Status::Ok || back.text != value) {
    throw Failure{"WIFI read back as " + Printable(value) + " after the write was answered 0",
                  Describe(back, MsgType::ReadOption)};
  }
}

void RefusesTooLongValue(Context& c) {
  OptionGuard guard(c, kKey);
  Link link = c.Open();
  guard.Changed();
  // 21845 invalid bytes become 65535 once each is replaced by U+FFFD.
  const Reply write = c.Call(link, WriteOf(c.machine(), kKey, std::string(21845, '\xff')));
  if (write.status == Status::Refused) return;
  if (write.status != Status::Ok) {
    throw Failure{"a write of 21845 bytes of ff answered 1 refused (or 0, stored as received)",
                  Describe(write, MsgType::WriteOption)};
  }
  const Reply back = c.Call(link, ReadOf(c.machine(), kKey));
  if (back.status != Status::Ok || back.text.size() > 65532) {
    throw Failure{"WIFI, answered 0, read back in at most 65532 bytes", Describe(back, MsgType::ReadOption)};
  }
}

void ReadOptionAnswers(Context& c) {
  Link link = c.Open();
  ExpectStatus(c.Call(link, ReadOf(c.machine(), kUnknownKey)), MsgType::ReadOption, Status::UnknownOption,
               "ReadOption of a key the terminal does not hold");
  for (const char* key : {kKey, kOtherKey}) {
    ExpectOneOf(c.Call(link, ReadOf(c.machine(), key)), MsgType::ReadOption, {Status::Ok, Status::UnknownOption},
                std::string("ReadOption ") + key);
  }
}

// --- 6.6 Restart -------------------------------------------------------------

// Waits until the terminal takes links again, for at most the 60 s the
// protocol gives it; the link returned is open.
Link BackAfterRestart(Context& c) {
  const auto deadline = Clock::now() + 60s;
  while (Clock::now() < deadline) {
    Link link;
    if (link.probe->Connect(c.settings().target, 1000ms)) {
      const Received hello = c.Exchange(link, proto::EncodeRequest(1, HelloOf(1, "zvconform")));
      if (hello.what == Got::Frame) {
        const auto reply = proto::DecodeReplyPayload(MsgType::Hello, hello.Payload());
        if (reply && reply->status == Status::Ok) {
          link.next_id = 2;
          return link;
        }
      }
    }
    std::this_thread::sleep_for(100ms);
  }
  throw Failure{"links accepted again within 60 s of the restart", "none accepted"};
}

struct Restarted {
  Link requester, bystander;
};

// A Restart on one link while another is open; the reply checked.
Restarted RestartWithBystander(Context& c) {
  Restarted r{c.Open(), c.Open()};
  const Reply reply = c.Call(r.requester, RestartOf(c.machine()));
  NeedDone(reply, "a Restart");
  return r;
}

void ReplyBeforeRestart(Context& c) {
  RestartWithBystander(c);
  BackAfterRestart(c);
}

void RestartClosesEveryLink(Context& c) {
  Restarted r = RestartWithBystander(c);
  c.ExpectClosed(r.requester, "the ok reply to a Restart, on its link");
  c.ExpectClosed(r.bystander, "the ok reply to a Restart, on another link");
  BackAfterRestart(c);
}

void BackWithOptions(Context& c) {
  OptionGuard guard(c, kKey);
  if (!guard.held()) throw Skip{"the terminal holds no WIFI option"};
  {
    Link link = c.Open();
    guard.Changed();
    NeedDone(c.Call(link, WriteOf(c.machine(), kKey, guard.Other())), "a write of WIFI");
  }
  RestartWithBystander(c);
  Link back = BackAfterRestart(c);
  const Reply read = c.Call(back, ReadOf(c.machine(), kKey));
  if (read.status != Status::Ok || read.text != guard.Other()) {
    throw Failure{"WIFI still " + Printable(guard.Other()) + " after the restart",
                  Describe(read, MsgType::ReadOption)};
  }
}

void NoRestartUnlessOk(Context& c) {
  Link link = c.Open();
  Link other = c.Open();
  ExpectStatus(c.Call(link, RestartOf(c.other_machine())), MsgType::Restart, Status::WrongMachine,
               "a Restart for another machine");
  c.ExpectServed(link, "a Restart answered 2");
  c.ExpectServed(other, "a Restart answered 2 on another link");
}

// --- 6.7 ReadInfo, 6.8 The machine number, 6.9 Unknown request types ------

void ReadInfoItems(Context& c) {
  Link link = c.Open();
  for (std::uint8_t item = 1; item <= 5; ++item) {
    ExpectStatus(c.Call(link, InfoOf(c.machine(), item)), MsgType::ReadInfo, Status::Ok,
                 "ReadInfo item " + std::to_string(item));
  }
}

void MachineOne(Context& c) {
  if (c.machine() != 1) throw Skip{"--machine names another number: the operator set it"};
  Link link = c.Open();
  ExpectStatus(c.Call(link, InfoOf(1, 1)), MsgType::ReadInfo, Status::Ok, "ReadInfo to machine 1");
}

void MachineNumbers(Context& c) {
  OptionGuard guard(c, kKey);
  Link link = c.Open();
  for (const std::uint32_t machine : {0u, c.machine()}) {
    ExpectStatus(c.Call(link, InfoOf(machine, 1)), MsgType::ReadInfo, Status::Ok,
                 "ReadInfo to machine " + std::to_string(machine));
  }
  for (const std::uint32_t machine : {c.other_machine(), 0xffffffffu == c.machine() ? 2u : 0xffffffffu}) {
    const std::string to = " to machine " + std::to_string(machine);
    ExpectStatus(c.Call(link, InfoOf(machine, 1)), MsgType::ReadInfo, Status::WrongMachine, "ReadInfo" + to);
    ExpectStatus(c.Call(link, ReadOf(machine, kKey)), MsgType::ReadOption, Status::WrongMachine, "ReadOption" + to);
    ExpectStatus(c.Call(link, EnableOf(machine, true)), MsgType::SetEnabled, Status::WrongMachine, "SetEnabled" + to);
    const std::string value = guard.held() ? guard.Other() : "1";
    const Reply write = c.Call(link, WriteOf(machine, kKey, value));
    if (write.status != Status::WrongMachine) guard.Changed();
    ExpectStatus(write, MsgType::WriteOption, Status::WrongMachine, "WriteOption" + to);
  }
  const Reply after = c.Call(link, ReadOf(c.machine(), kKey));
  if (guard.held() && (after.status != Status::Ok || after.text != guard.value())) {
    throw Failure{"WIFI unchanged by writes to other machines, " + Printable(guard.value()),
                  Describe(after, MsgType::ReadOption)};
  }
}

void UnknownTypes(Context& c) {
  Link link = c.Open();
  struct Row {
    std::uint8_t type;
    std::size_t payload;
  };
  for (const Row row : {Row{0x30, 0}, Row{0x00, 3}, Row{0x03, 7}, Row{0x21, 1}, Row{0x7f, 65536}}) {
    const std::uint32_t id = Id(link);
    const Received received = c.Exchange(link, RawFrame(row.type, id, Bytes(row.payload, 0xa5)));
    const Bytes expected = RawFrame(static_cast<std::uint8_t>(row.type | 0x80), id, {0, 5});
    if (received.what != Got::Frame || received.raw != expected) {
      throw Failure{"type " + Hex({row.type}) + " with " + std::to_string(row.payload) +
                        " payload bytes answered " + Hex(expected),
                    Describe(received)};
    }
  }
  c.ExpectServed(link, "requests of unknown types");
}

// --- 7 The life of a link ---------------------------------------------------

void NothingBeforeHello(Context& c) {
  for (const auto& request : {InfoOf(c.machine(), 1), ReadOf(c.machine(), kKey), GoodbyeOf()}) {
    Link link = c.Connect();
    c.Send(link, proto::EncodeRequest(1, request));
    c.ExpectClosed(link, std::string("a ") + proto::MsgTypeName(request.type) + " before the Hello");
  }
}

void AnswersInTime(Context& c, Ms hello_limit, Ms request_limit) {
  Link link = c.Connect();
  c.Send(link, proto::EncodeRequest(1, HelloOf(1, "zvconform")));
  const std::string within = " within " + std::to_string(hello_limit.count()) + " ms";
  ExpectStatus(c.ReadReply(link, MsgType::Hello, 1, hello_limit), MsgType::Hello, Status::Ok, "a Hello" + within);
  link.next_id = 2;
  for (const auto& request : {InfoOf(c.machine(), 1), ReadOf(c.machine(), kKey)}) {
    const std::uint32_t id = Id(link);
    c.Send(link, proto::EncodeRequest(id, request));
    c.ReadReply(link, request.type, id, request_limit);
  }
}

void ManyLinks(Context& c) {
  std::vector<Link> links;
  for (int i = 0; i < 8; ++i) links.push_back(c.Open("zvconform link " + std::to_string(i)));
  for (int round = 0; round < 2; ++round) {
    for (Link& link : links) c.ExpectServed(link, "opening 8 links");
  }
}

void LinksOnTheirOwn(Context& c) {
  Link watched = c.Open();
  Link halfway = c.Open();
  c.Send(halfway, Bytes{0x5a, 0x56, 0x4c, 0x4b, 0x01, 0x20, 0x00});  // a header cut short
  Link deaf = c.Open();
  Bytes flood;
  for (std::uint32_t id = 2; id < 2002; ++id) {
    const Bytes frame = proto::EncodeRequest(id, InfoOf(c.machine(), 3));
    flood.insert(flood.end(), frame.begin(), frame.end());
  }
  c.Send(deaf, flood);
  Link malformed = c.Open();
  c.Send(malformed, RawFrame(0x92, 2, {0, 0}));
  {
    Link closed = c.Open();
  }
  const auto start = Clock::now();
  for (int i = 0; i < 3; ++i) c.ExpectServed(watched, "other links stalled halfway, flooding, malformed, closed");
  const Ms took = std::chrono::duration_cast<Ms>(Clock::now() - start);
  if (took > 3000ms) {
    throw Failure{"three requests answered without delay (within 3 s in all)",
                  std::to_string(took.count()) + " ms"};
  }
  Link fresh = c.Open();
  c.ExpectServed(fresh, "the other links' troubles");
}

void OneStore(Context& c) {
  OptionGuard guard(c, kKey);
  if (!guard.held()) throw Skip{"the terminal holds no WIFI option"};
  Link writer = c.Open();
  Link reader = c.Open();
  guard.Changed();
  NeedDone(c.Call(writer, WriteOf(c.machine(), kKey, guard.Other())), "a write of WIFI");
  const Reply read = c.Call(reader, ReadOf(c.machine(), kKey));
  if (read.status != Status::Ok || read.text != guard.Other()) {
    throw Failure{"WIFI read on another link as written, " + Printable(guard.Other()),
                  Describe(read, MsgType::ReadOption)};
  }
}

void SilentLinkKept(Context& c) {
  Link before_hello = c.Connect();
  Link open = c.Open();
  std::this_thread::sleep_for(kIdleWait);
  c.ExpectServed(open, "3 s of silence");
  ExpectStatus(c.Call(before_hello, HelloOf(1, "zvconform")), MsgType::Hello, Status::Ok,
               "a Hello after 3 s of silence since the connect");
}

// --- 8 Malformed frames -----------------------------------------------------

struct Malformed {
  std::string what;
  Bytes frame;
  bool before_hello = false;
  bool may_answer_4 = false;  // R-8-2: the terminal may answer 4 bad request instead
};

void ClosesOn(Context& c, const std::vector<Malformed>& frames) {
  for (const Malformed& m : frames) {
    Link link = m.before_hello ? c.Connect() : c.Open();
    c.Send(link, m.frame);
    if (m.may_answer_4) {
      const Received received = link.probe->WaitClose(c.timeout());
      if (received.what == Got::Closed && received.raw.empty()) continue;
      const Bytes payload = received.what == Got::Frame ? received.Payload() : Bytes{};
      if (received.what == Got::Frame && received.header.type == (m.frame[5] | 0x80) &&
          payload == Bytes{0, 4}) {
        c.ExpectServed(link, "a reply 4 bad request to " + m.what);
        continue;
      }
      throw Failure{"the connection closed, or 4 bad request, after " + m.what + " (" + Hex(m.frame, 24) + ")",
                    Describe(received)};
    }
    c.ExpectClosed(link, m.what + " (" + Hex(m.frame, 24) + ")");
  }
}

Bytes Info(std::uint32_t machine, std::uint8_t item) { return Concat({U32(machine), {item}}); }

void OnlyThatConnection(Context& c) {
  Link bystander = c.Open();
  Link link = c.Open();
  // A bad magic naming 100 payload bytes that never come: closed at once.
  c.Send(link, RawFrame(0x20, 2, {}, 100, {'Z', 'V', 'L', 'Q'}));
  c.ExpectClosed(link, "a header with a bad magic, before its payload");
  c.ExpectServed(bystander, "a malformed frame on another connection");
}

std::vector<Case> BuildCases() {
  auto must = [](std::string id, std::string section, std::string title, std::function<void(Context&)> run) {
    return Case{std::move(id), Level::Must, std::move(section), std::move(title), std::move(run), "", false};
  };
  auto should = [](std::string id, std::string section, std::string title, std::function<void(Context&)> run) {
    return Case{std::move(id), Level::Should, std::move(section), std::move(title), std::move(run), "", false};
  };
  auto hidden = [](std::string id, Level level, std::string section, std::string title, std::string why) {
    return Case{std::move(id), level, std::move(section), std::move(title), nullptr, std::move(why), false};
  };
  auto restart = [](Case c) {
    c.restarts = true;
    return c;
  };
  const std::string s2 = "2 Roles and transport", s3 = "3 Encoding", s41 = "4.1 Header",
                    s42 = "4.2 The payload limit", s43 = "4.3 Reading frames", s5 = "5 Status codes",
                    s6 = "6 Messages", s61 = "6.1 Hello", s62 = "6.2 Goodbye", s63 = "6.3 SetEnabled",
                    s64 = "6.4 WriteOption", s65 = "6.5 ReadOption", s66 = "6.6 Restart", s67 = "6.7 ReadInfo",
                    s68 = "6.8 The machine number", s69 = "6.9 Unknown request types", s71 = "7.1 Opening",
                    s72 = "7.2 Answering in time", s74 = "7.4 Many links", s75 = "7.5 Idle links",
                    s8 = "8 Malformed frames", s9 = "9 Versions and extensions",
                    s102 = "10.2 Deploying terminals", s104 = "10.4 What a terminal must assume of a client";
  const std::string inside = "not observable on the network (a terminal's inside; protocol.md's index)";
  const std::string no_state = "the enabled state is not on the wire: no request reads it (protocol.md's index)";
  auto malformed = [&](std::string id, std::string title, std::function<std::vector<Malformed>(Context&)> frames) {
    return must(std::move(id), s8, std::move(title), [frames](Context& c) { ClosesOn(c, frames(c)); });
  };
  return {
      must("R-2-1", s2, "accepts a link over TCP and IPv4", AcceptsLinks),
      must("R-2-2", s2, "sends nothing unasked", SpeaksOnlyWhenAsked),
      must("R-2-3", s2, "one reply to each request", OneReplyEach),
      must("R-2-5", s2, "answers pipelined requests in order", AnswersPipelinedInOrder),
      hidden("R-2-6", Level::Should, s2, "sets TCP_NODELAY", inside),
      must("R-3-1", s3, "integers big-endian", BigEndian),
      must("R-3-2", s3, "texts as a u16 count and the bytes", TextsAreCounted),
      must("R-3-3", s3, "accepts the empty text in every field", EmptyTexts),
      must("R-3-4", s3, "texts are byte strings: no trimming, no case folding", TextsAreBytes),
      should("R-3-6", s3, "sends only valid UTF-8", SendsValidUtf8),
      must("R-3-7", s3, "invalid UTF-8 in a text is no error of the frame", InvalidUtf8IsNoError),
      should("R-3-9", s3, "stores invalid UTF-8 with U+FFFD", StoresCleanedUtf8),
      must("R-4.1-1", s41, "reply headers: magic, version 01, reserved 00 00", ReplyHeaders),
      must("R-4.1-2", s41, "checks the header's version byte, in a Hello too", ChecksHeaderBeforeHandshake),
      must("R-4.1-3", s41, "each reply's type is its request's with 0x80", ReplyHeaders),
      must("R-4.1-4", s41, "echoes any request id, repeated or out of order", EchoesAnyId),
      must("R-4.2-1", s42, "sends no payload over 65536 bytes", RepliesWithinLimit),
      must("R-4.2-2", s42, "a length over 65536 closes before any payload byte", OversizeLengthBeforeAnyPayload),
      must("R-4.2-3", s42, "accepts payloads of 0 to 65536 bytes and waits for them", AcceptsEveryLength),
      must("R-4.3-1", s43, "the same result however the stream is cut", AnyCutOfTheStream),
      must("R-5-1", s5, "only the statuses the table allows for each request", StatusesAllowed),
      must("R-5-2", s5, "no status above 6", NoStatusAbove6),
      must("R-5-5", s5, "a refused request changes nothing", RefusalChangesNothing),
      must("R-6-1", s6, "reply payloads hold exactly their fields", RepliesExactPayloads),
      must("R-6-2", s6, "a text only where the table says", TextOnlyOnOk),
      must("R-6.1-2", s61, "a Hello of version 1 is answered 0 and opens the link", HelloOpensLink),
      must("R-6.1-3", s61, "a Hello of another version: 5 unsupported, version 1, closed", OtherVersionUnsupported),
      hidden("R-6.1-4", Level::Should, s61, "busy beyond its links", "needs as many links as the terminal serves"),
      must("R-6.1-6", s61, "closes after a Hello reply other than 0", ClosesAfterHelloNotOk),
      must("R-6.1-7", s61, "no link refused for the client's name", AnyClientName),
      must("R-6.1-8", s61, "a Hello on an open link answered as the first", SecondHello),
      must("R-6.2-1", s62, "no reply to a Goodbye, the connection closed", GoodbyeNoReply),
      must("R-6.2-2", s62, "ignores what follows a Goodbye", IgnoresAfterGoodbye),
      must("R-6.3-1", s63, "SetEnabled answered 0 or 1", SetEnabledAnswered),
      must("R-6.3-2", s63, "out of operation, keeps serving every link", ServesWhileDisabled),
      hidden("R-6.3-3", Level::Must, s63, "a disable lasts as long as its link",
             no_state),
      hidden("R-6.3-4", Level::Must, s63, "an enable ends every disable",
             no_state),
      must("R-6.4-1", s64, "a write answered 0 is read back", WriteMeansHeld),
      must("R-6.4-2", s64, "refuses a value over 65532 bytes as it would hold it", RefusesTooLongValue),
      hidden("R-6.4-3", Level::Should, s64, "the value in lasting storage before the ok",
             "needs a loss of power"),
      restart(must("R-6.4-4", s64, "values answered 0 held after a Restart", BackWithOptions)),
      must("R-6.5-1", s65, "ReadOption: 0 with the value, or 3 with no text", ReadOptionAnswers),
      restart(must("R-6.6-1", s66, "replies to a Restart before restarting", ReplyBeforeRestart)),
      restart(must("R-6.6-2", s66, "after an ok Restart closes every link", RestartClosesEveryLink)),
      restart(should("R-6.6-3", s66, "back within 60 s with its options", BackWithOptions)),
      must("R-6.6-4", s66, "no restart on a status other than 0; the link stays", NoRestartUnlessOk),
      must("R-6.7-1", s67, "ReadInfo items 01 to 05 answered 0 with a text", ReadInfoItems),
      hidden("R-6.8-1", Level::Must, s68, "a machine number from 1 to 4294967295",
             "the number is known only to its operator; --machine names it"),
      should("R-6.8-2", s68, "machine number 1", MachineOne),
      must("R-6.8-3", s68, "machine 0 and its own accepted, any other answered 2", MachineNumbers),
      must("R-6.9-1", s69, "unknown types answered 5, payload ignored, link kept", UnknownTypes),
      must("R-7.1-1", s71, "any frame but a Hello before the handshake closes", NothingBeforeHello),
      must("R-7.2-1", s72, "a Hello within 2 s, other requests within 4 s",
           [](Context& c) { AnswersInTime(c, 2000ms, 4000ms); }),
      should("R-7.2-2", s72, "every request within 1 s", [](Context& c) { AnswersInTime(c, 1000ms, 1000ms); }),
      should("R-7.4-1", s74, "serves 8 links at once", ManyLinks),
      must("R-7.4-2", s74, "each link on its own", LinksOnTheirOwn),
      must("R-7.4-3", s74, "one option store for all links", OneStore),
      must("R-7.5-2", s75, "keeps a link silent for a few seconds (of the 30 s)", SilentLinkKept),
      hidden("R-7.5-3", Level::Should, s75, "keeps a link silent for less than 900 s",
             "would take 900 s of silence; R-7.5-2's case checks the first seconds"),
      must("R-8-1", s8, "a malformed frame closes that connection only, at its header", OnlyThatConnection),
      malformed("R-8-3", "magic not 5a 56 4c 4b", [](Context& c) -> std::vector<Malformed> {
        const Bytes info = Info(c.machine(), 1);
        return {{"magic ZVLQ", RawFrame(0x20, 2, info, 5, {'Z', 'V', 'L', 'Q'})},
                {"magic 00 00 00 00", RawFrame(0x20, 2, info, 5, {0, 0, 0, 0})},
                {"magic zvlk", RawFrame(0x20, 2, info, 5, {'z', 'v', 'l', 'k'})}};
      }),
      malformed("R-8-4", "version byte not 01", [](Context& c) -> std::vector<Malformed> {
        const Bytes info = Info(c.machine(), 1);
        const std::array<std::uint8_t, 4> magic = {'Z', 'V', 'L', 'K'};
        return {{"version byte 02", RawFrame(0x20, 2, info, 5, magic, 2)},
                {"version byte 00", RawFrame(0x20, 2, info, 5, magic, 0)},
                {"version byte ff", RawFrame(0x20, 2, info, 5, magic, 0xff)}};
      }),
      malformed("R-8-5", "reserved bytes not 00 00", [](Context& c) -> std::vector<Malformed> {
        const Bytes info = Info(c.machine(), 1);
        const std::array<std::uint8_t, 4> magic = {'Z', 'V', 'L', 'K'};
        return {{"reserved 00 01", RawFrame(0x20, 2, info, 5, magic, 1, 0x0001)},
                {"reserved 80 00", RawFrame(0x20, 2, info, 5, magic, 1, 0x8000)}};
      }),
      malformed("R-8-6", "payload length over 65536", [](Context&) -> std::vector<Malformed> {
        return {{"length 65537, no payload", RawFrame(0x20, 2, {}, 65537)},
                {"length 4294967295, no payload", RawFrame(0x30, 2, {}, 0xffffffffu)}};
      }),
      malformed("R-8-7", "a reply type as a request", [](Context&) -> std::vector<Malformed> {
        return {{"type 92", RawFrame(0x92, 2, {0, 0})},
                {"type 81", RawFrame(0x81, 2, Concat({{0, 0, 0, 1}, TextField("x")}))},
                {"type ff", RawFrame(0xff, 2, {})}};
      }),
      malformed("R-8-8", "before the handshake: an unknown type or a known one but Hello",
                [](Context& c) -> std::vector<Malformed> {
                  return {{"type 30 before the Hello", RawFrame(0x30, 1, {}), true},
                          {"a Goodbye before the Hello", RawFrame(0x02, 1, {}), true},
                          {"SetEnabled 01 before the Hello", RawFrame(0x10, 1, Concat({U32(c.machine()), {1}})),
                           true}};
                }),
      malformed("R-8-9", "a Hello whose payload does not decode", [](Context&) -> std::vector<Malformed> {
        return {{"a Hello with an empty payload", RawFrame(0x01, 1, {}), true},
                {"a Hello cut in its version", RawFrame(0x01, 1, {0}), true},
                {"a Hello whose name runs past the end", RawFrame(0x01, 1, {0, 1, 0, 9, 'z', 'v'}), true},
                {"a Hello with a byte left over", RawFrame(0x01, 1, Concat({{0, 1}, TextField("zv"), {0}})), true},
                {"a second Hello with its name missing", RawFrame(0x01, 2, {0, 1})}};
      }),
      malformed("R-8-10", "a terminal-addressed payload short, long or cut in a text",
                [](Context& c) -> std::vector<Malformed> {
                  const Bytes m = U32(c.machine());
                  return {{"ReadInfo of 4 bytes", RawFrame(0x20, 2, m), false, true},
                          {"ReadInfo with a byte left over", RawFrame(0x20, 2, Concat({m, {1, 0}})), false, true},
                          {"ReadOption whose key runs past the end", RawFrame(0x12, 2, Concat({m, {0, 9, 'W'}})),
                           false, true},
                          {"WriteOption with no value", RawFrame(0x11, 2, Concat({m, TextField("WIFI")})), false,
                           true},
                          {"SetEnabled of 3 bytes", RawFrame(0x10, 2, {0, 0, 0}), false, true},
                          {"Restart with a byte left over", RawFrame(0x13, 2, Concat({U32(c.other_machine()), {0}})),
                           false, true}};
                }),
      malformed("R-8-11", "SetEnabled not 00/01, ReadInfo item not 01-05", [](Context& c) -> std::vector<Malformed> {
        const Bytes m = U32(c.machine());
        return {{"SetEnabled 02", RawFrame(0x10, 2, Concat({m, {2}})), false, true},
                {"SetEnabled ff", RawFrame(0x10, 2, Concat({m, {0xff}})), false, true},
                {"ReadInfo item 00", RawFrame(0x20, 2, Concat({m, {0}})), false, true},
                {"ReadInfo item 06", RawFrame(0x20, 2, Concat({m, {6}})), false, true}};
      }),
      malformed("R-8-12", "a Goodbye with a payload", [](Context&) -> std::vector<Malformed> {
        return {{"a Goodbye with 1 payload byte", RawFrame(0x02, 2, {0})}};
      }),
      must("R-9-1", s9, "Hello replies in header version 01, whatever was asked",
           [](Context& c) {
             for (const std::uint16_t version : {std::uint16_t{1}, std::uint16_t{2}}) {
               Link link = c.Connect();
               const Received r = c.Exchange(link, proto::EncodeRequest(1, HelloOf(version, "zvconform")));
               if (r.what != Got::Frame || r.raw[4] != 1) {
                 throw Failure{"the reply to a Hello of version " + std::to_string(version) + " with header byte 01",
                               Describe(r)};
               }
             }
           }),
      must("R-9-2", s9, "sends no reserved value", [](Context& c) {
        Link link = c.Connect();
        const Reply hello = c.Call(link, HelloOf(1, "zvconform"));
        if (hello.version == 0) throw Failure{"a Hello reply naming a version other than 0", "version 0"};
        NoStatusAbove6(c);
      }),
      hidden("R-10.2-4", Level::Should, s102, "the operator chooses the addresses it serves", inside),
      hidden("R-10.4-1", Level::Must, s104, "bounds what one link makes it hold", inside),
      hidden("R-10.4-2", Level::Should, s104, "reads nothing while replies wait", inside),
      hidden("R-10.4-3", Level::Must, s104, "bounds its links and stored options", inside),
      hidden("R-10.4-4", Level::Should, s104, "closes links silent for long", inside),
      hidden("R-10.4-5", Level::Must, s104, "no client text with C0 or DEL in its log", inside),
      hidden("R-10.4-6", Level::Should, s104, "cleans a client's text before it logs it", inside),
  };
}

}  // namespace

const std::vector<Case>& AllCases() {
  static const std::vector<Case> cases = BuildCases();
  return cases;
}

std::vector<const Case*> Selected(const Settings& settings, const std::vector<std::string>& only) {
  std::vector<const Case*> selected;
  for (const Case& c : AllCases()) {
    const bool named = std::find(only.begin(), only.end(), c.id) != only.end();
    if (!only.empty() ? named : (settings.strict || c.level == Level::Must)) selected.push_back(&c);
  }
  return selected;
}

Result RunCase(const Case& c, const Settings& settings) {
  Result result;
  result.the_case = &c;
  const auto start = Clock::now();
  if (!c.run) {
    result.verdict = Verdict::Skipped;
    result.why = c.not_checkable;
  } else if (c.restarts && !settings.allow_restart) {
    result.verdict = Verdict::Skipped;
    result.why = "restarts the terminal: run with --allow-restart";
  } else {
    Context context(settings);
    try {
      c.run(context);
    } catch (const Failure& failure) {
      result.verdict = Verdict::Failed;
      result.expected = failure.expected;
      result.got = failure.got;
    } catch (const Skip& skip) {
      result.verdict = Verdict::Skipped;
      result.why = skip.why;
    }
  }
  result.took = std::chrono::duration_cast<Ms>(Clock::now() - start);
  return result;
}

}  // namespace zv::conform
