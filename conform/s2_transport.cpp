// 2 Roles and transport.
#include "case_kit.h"

namespace zv::conform {

using proto::Bytes;

std::vector<Case> TransportCases() {
  const std::string s = "2 Roles and transport";
  return {
      Must("R-2-1", s, "accepts a link over TCP and IPv4",
           [](Context& c) {
             Link link = c.Open();
             c.ExpectServed(link, "the handshake");
           }),

      Must("R-2-2", s, "sends nothing unasked",
           [](Context& c) {
             Link link = c.Connect();
             c.ExpectQuiet(link, kQuietWindow, "the TCP connect, before any request");
             c.Call(link, HelloOf(1, "zvconform"));
             c.ExpectQuiet(link, kQuietWindow, "the Hello reply");
             c.Call(link, InfoOf(c.machine(), 1));
             c.ExpectQuiet(link, kQuietWindow, "the ReadInfo reply");
           }),

      Must("R-2-3", s, "one reply to each request",
           [](Context& c) {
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
           }),

      Must("R-2-5", s, "answers pipelined requests in order",
           [](Context& c) {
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
             ExpectStatus(c.ReadReply(link, proto::MsgType::Hello, 1), proto::MsgType::Hello, proto::Status::Ok,
                          "the pipelined Hello");
             for (std::size_t i = 0; i < requests.size(); ++i) {
               c.ReadReply(link, requests[i].type, static_cast<std::uint32_t>(i + 2));
             }
           }),

      Hidden("R-2-6", Level::Should, s, "sets TCP_NODELAY", kInside),
  };
}

}  // namespace zv::conform
