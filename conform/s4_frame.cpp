// 4 The frame: 4.1 Header, 4.2 The payload limit, 4.3 Reading frames.
#include <thread>

#include "case_kit.h"

namespace zv::conform {

using proto::Bytes;
using proto::MsgType;
using proto::Status;

namespace {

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

}  // namespace

std::vector<Case> FrameCases() {
  const std::string s41 = "4.1 Header", s42 = "4.2 The payload limit", s43 = "4.3 Reading frames";
  return {
      Must("R-4.1-1", s41, "reply headers: magic, version 01, reserved 00 00", ReplyHeaders),

      Must("R-4.1-2", s41, "checks the header's version byte, in a Hello too",
           [](Context& c) {
             Link link = c.Connect();
             Bytes version_two = proto::EncodeRequest(1, HelloOf(1, "zvconform"));
             version_two[4] = 2;
             c.Send(link, version_two);
             c.ExpectClosed(link, "a Hello whose header's version byte is 02");
           }),

      Must("R-4.1-3", s41, "each reply's type is its request's with 0x80", ReplyHeaders),

      Must("R-4.1-4", s41, "echoes any request id, repeated or out of order",
           [](Context& c) {
             Link link = c.Connect();
             ExpectStatus(c.CallWithId(link, HelloOf(1, "zvconform"), 1000), MsgType::Hello, Status::Ok,
                          "a Hello of id 1000");
             for (const std::uint32_t id : {7u, 7u, 3u, 0u, 0xffffffffu, 1000u}) {
               c.CallWithId(link, InfoOf(c.machine(), 2), id);
             }
           }),

      Must("R-4.2-1", s42, "sends no payload over 65536 bytes",
           [](Context& c) {
             Link link = c.Open();
             for (std::uint8_t item = 1; item <= 5; ++item) c.Call(link, InfoOf(c.machine(), item));
             c.Call(link, ReadOf(c.machine(), kKey));
             c.Call(link, ReadOf(c.machine(), kUnknownKey));
           }),

      Must("R-4.2-2", s42, "a length over 65536 closes before any payload byte",
           [](Context& c) {
             for (const std::uint32_t length : {0x00010001u, 0xffffffffu}) {
               Link link = c.Connect();
               c.Send(link, RawFrame(0x01, 1, {}, length));
               c.ExpectClosed(link, "a Hello header naming a payload of " + std::to_string(length) + " bytes, none sent");
             }
           }),

      Must("R-4.2-3", s42, "accepts payloads of 0 to 65536 bytes and waits for them",
           [](Context& c) {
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
           }),

      Must("R-4.3-1", s43, "the same result however the stream is cut",
           [](Context& c) {
             Link link = c.Connect();
             const auto byte_by_byte = [&](const Bytes& bytes) {
               for (const std::uint8_t byte : bytes) {
                 c.Send(link, {byte});
                 std::this_thread::sleep_for(1ms);
               }
             };
             byte_by_byte(proto::EncodeRequest(1, HelloOf(1, "zvconform")));
             ExpectStatus(c.ReadReply(link, MsgType::Hello, 1), MsgType::Hello, Status::Ok,
                          "a Hello sent a byte at a time");
             byte_by_byte(Concat({proto::EncodeRequest(2, InfoOf(c.machine(), 3)),
                                  proto::EncodeRequest(3, ReadOf(c.machine(), kKey))}));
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
           }),
  };
}

}  // namespace zv::conform
