// 2 Roles and transport.
#include "case_kit.h"

namespace zv::conform {

using proto::Bytes;
using proto::MsgType;
using proto::Status;

std::vector<Case> TransportCases() {
  const std::string s = "2 Roles and transport";
  return {
      // The first case of all: every other needs a terminal that answers.
      Must("R-2-1", s, "accepts a TCP connection on IPv4 and answers its Hello",
           [](Context& c) {
             Link link = c.Connect();
             const Received hello = c.Exchange(link, proto::EncodeRequest(1, HelloOf(1, "zvconform")));
             // The reply must be a frame of type 0x81 whose payload also decodes as a Hello reply.
             // A frame of the right type with a bad payload fails the same way as silence.
             if (hello.what != Got::Frame || hello.header.type != 0x81 ||
                 !proto::DecodeReplyPayload(MsgType::Hello, hello.Payload())) {
               throw Failure{"a Hello reply (type 81) to a Hello of version 1", Describe(hello)};
             }
           })
          .FailsUnder("zvterminal --stall"),

      Must("R-2-2", s, "sends nothing unasked",
           [](Context& c) {
             Link link = c.Connect();
             // Silence is checked before anything is sent, and again after each reply, so a
             // spontaneous frame at any of the three points is caught with its context named.
             c.ExpectQuiet(link, kQuietWindow, "the TCP connect, before any request");
             c.Call(link, HelloOf(1, "zvconform"));
             c.ExpectQuiet(link, kQuietWindow, "the Hello reply");
             c.Call(link, InfoOf(c.machine(), 1));
             c.ExpectQuiet(link, kQuietWindow, "the ReadInfo reply");
           })
          .Needs(kExchanges)
          .FailsUnder(Fault("speak-first")),

      // One frame back for each request and nothing more; what the frame
      // holds is for the cases after it. A frame too many anywhere shifts the
      // rest, and is left over at the end.
      Must("R-2-3", s, "one reply to each request",
           [](Context& c) {
             Link link = c.Open();
             // Every request from Harmless is sent on the one link, and each must get a frame
             // back; Id(link) supplies the request id.
             for (const auto& request : Harmless(c)) {
               const Received reply = c.Exchange(link, proto::EncodeRequest(Id(link), request));
               if (reply.what != Got::Frame) {
                 throw Failure{std::string("one reply to ") + proto::MsgTypeName(request.type), Describe(reply)};
               }
             }
             // The quiet window after the last reply is where a duplicate reply to any request is
             // left over and gets detected.
             c.ExpectQuiet(link, kQuietWindow, "one reply to each of " + std::to_string(Harmless(c).size()) +
                                                   " requests");
           })
          .Needs({"R-4.1-1"})
          .FailsUnder(Fault("reply-twice")),

      Must("R-2-5", s, "answers pipelined requests in order",
           [](Context& c) {
             Link link = c.Connect();
             // The Hello takes id 1 and the five requests ids 2 to 6, in list order, all
             // concatenated into one buffer.
             Bytes all = proto::EncodeRequest(1, HelloOf(1, "zvconform"));
             const std::vector<proto::Request> requests = {InfoOf(c.machine(), 1), ReadOf(c.machine(), kUnknownKey),
                                                           InfoOf(c.machine(), 4), InfoOf(c.other_machine(), 2),
                                                           ReadOf(c.machine(), kKey)};
             for (std::size_t i = 0; i < requests.size(); ++i) {
               const Bytes frame = proto::EncodeRequest(static_cast<std::uint32_t>(i + 2), requests[i]);
               all.insert(all.end(), frame.begin(), frame.end());
             }
             // The whole buffer goes out in a single send, so the terminal receives the requests
             // back to back before answering any.
             c.Send(link, all);
             ExpectStatus(c.ReadReply(link, MsgType::Hello, 1), MsgType::Hello, Status::Ok, "the pipelined Hello");
             for (std::size_t i = 0; i < requests.size(); ++i) {
               // ReadReply is given the type and id expected at each position, so a reply answered
               // out of order is caught. This includes the ones for kUnknownKey and the other
               // machine.
               c.ReadReply(link, requests[i].type, static_cast<std::uint32_t>(i + 2));
             }
           })
          .Needs(kExchanges)
          .FailsUnder(Fault("reorder-pipelined")),

      Hidden("R-2-6", Level::Should, s, "sets TCP_NODELAY", kInside),
  };
}

}  // namespace zv::conform
