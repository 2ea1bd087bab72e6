// 6 Messages, 6.1 Hello, 6.2 Goodbye.
#include "case_kit.h"

namespace zv::conform {

using proto::Bytes;
using proto::MsgType;
using proto::Reply;
using proto::Status;

std::vector<Case> HelloCases() {
  const std::string s6 = "6 Messages", s61 = "6.1 Hello", s62 = "6.2 Goodbye";
  return {
      Must("R-6-1", s6, "reply payloads hold exactly their fields",
           [](Context& c) {
             Link link = c.Connect();
             const std::vector<proto::Request> requests = {
                 HelloOf(1, "zvconform"),          InfoOf(c.machine(), 2),
                 ReadOf(c.machine(), kKey),        ReadOf(c.machine(), kUnknownKey),
                 EnableOf(c.other_machine(), true), RestartOf(c.other_machine())};
             // Call decodes each reply strictly: a short payload or bytes left over fail.
             for (const auto& request : requests) c.Call(link, request);
           }),

      Must("R-6-2", s6, "a text only where the table says",
           [](Context& c) {
             Link link = c.Open();
             const std::vector<proto::Request> status_only = {
                 ReadOf(c.machine(), kUnknownKey),        ReadOf(c.other_machine(), kKey),
                 InfoOf(c.other_machine(), 1),            WriteOf(c.other_machine(), kKey, "1"),
                 EnableOf(c.other_machine(), true),       RestartOf(c.other_machine())};
             for (const auto& request : status_only) {
               const Received received = c.Exchange(link, proto::EncodeRequest(Id(link), request));
               if (received.what != Got::Frame || received.header.payload_length != 2) {
                 throw Failure{std::string("the reply to ") + proto::MsgTypeName(request.type) +
                                   " with no text: a payload of the 2 status bytes",
                               Describe(received)};
               }
             }
             Link refused = c.Connect();
             const Received hello = c.Exchange(refused, proto::EncodeRequest(1, HelloOf(2, "zvconform")));
             if (hello.what != Got::Frame || !proto::DecodeReplyPayload(MsgType::Hello, hello.Payload())) {
               throw Failure{"the reply to a Hello of version 2 with its version and name", Describe(hello)};
             }
           }),

      Must("R-6.1-2", s61, "a Hello of version 1 is answered 0 and opens the link",
           [](Context& c) {
             Link link = c.Open();
             c.ExpectServed(link, "a Hello answered 0");
           }),

      Must("R-6.1-3", s61, "a Hello of another version: 5 unsupported, version 1, closed",
           [](Context& c) {
             for (const std::uint16_t version : {std::uint16_t{2}, std::uint16_t{0}, std::uint16_t{0xffff}}) {
               Link link = c.Connect();
               const Reply reply = c.Call(link, HelloOf(version, "zvconform"));
               if (reply.status != Status::Unsupported || reply.version != 1) {
                 throw Failure{"a Hello of version " + std::to_string(version) + " answered 5 unsupported, version 1",
                               Describe(reply, MsgType::Hello)};
               }
               c.ExpectClosed(link, "the reply to a Hello of version " + std::to_string(version));
             }
           }),

      Hidden("R-6.1-4", Level::Should, s61, "busy beyond its links", "needs as many links as the terminal serves"),

      Must("R-6.1-6", s61, "closes after a Hello reply other than 0",
           [](Context& c) {
             Link link = c.Connect();
             const Received received = c.Exchange(link, proto::EncodeRequest(1, HelloOf(2, "zvconform")));
             const auto reply = proto::DecodeReplyPayload(MsgType::Hello, received.Payload());
             if (received.what != Got::Frame || received.header.type != 0x81 || !reply ||
                 reply->status == Status::Ok) {
               throw Failure{"a Hello of version 2 answered with a status other than 0", Describe(received)};
             }
             c.ExpectClosed(link, "a Hello reply of status " + StatusText(reply->status));
           }),

      Must("R-6.1-7", s61, "no link refused for the client's name",
           [](Context& c) {
             const std::vector<std::string> names = {"", "zvterm_sdk 1.0.0", "another-client/9.9 (test)",
                                                     std::string("\x00\x01\n\x7f", 4), std::string(4000, 'n')};
             for (const std::string& name : names) {
               Link link = c.Connect();
               const Reply reply = c.Call(link, HelloOf(1, name));
               ExpectStatus(reply, MsgType::Hello, Status::Ok, "a Hello from client " + Printable(name));
             }
           }),

      Must("R-6.1-8", s61, "a Hello on an open link answered as the first",
           [](Context& c) {
             Link link = c.Open();
             ExpectStatus(c.Call(link, HelloOf(1, "zvconform again")), MsgType::Hello, Status::Ok,
                          "a second Hello of version 1 on an open link");
             c.ExpectServed(link, "a second Hello");
             const Reply other = c.Call(link, HelloOf(2, "zvconform"));
             if (other.status != Status::Unsupported) {
               throw Failure{"a Hello of version 2 on an open link answered 5 unsupported",
                             Describe(other, MsgType::Hello)};
             }
             c.ExpectClosed(link, "a Hello on an open link answered 5");
           }),

      Must("R-6.2-1", s62, "no reply to a Goodbye, the connection closed",
           [](Context& c) {
             Link link = c.Open();
             c.Send(link, proto::EncodeRequest(Id(link), GoodbyeOf()));
             c.ExpectClosed(link, "a Goodbye");
           }),

      Must("R-6.2-2", s62, "ignores what follows a Goodbye",
           [](Context& c) {
             Link link = c.Open();
             c.Send(link, Concat({proto::EncodeRequest(2, GoodbyeOf()), proto::EncodeRequest(3, InfoOf(c.machine(), 1)),
                                  proto::EncodeRequest(4, ReadOf(c.machine(), kKey))}));
             c.ExpectClosed(link, "a Goodbye followed by two requests in the same write");
           }),
  };
}

}  // namespace zv::conform
