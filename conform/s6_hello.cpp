// 6 Messages, 6.1 Hello, 6.2 Goodbye.
#include "case_kit.h"

namespace zv::conform {

using proto::Bytes;
using proto::MsgType;
using proto::Reply;
using proto::Status;

namespace {

// Each reply read raw and decoded strictly, as its type defines (6).
void ExpectExactPayloads(Context& c, Link& link, const std::vector<proto::Request>& requests,
                         const std::string& which) {
  // Replies are read raw, so DecodeReplyPayload sees each payload as sent; it yields nothing when
  // the payload does not decode as that type defines. The which text names the group in the
  // failure.
  const auto replies = ExchangeEach(c, link, requests);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (!proto::DecodeReplyPayload(requests[i].type, replies[i].Payload())) {
      throw Failure{std::string("the reply to ") + proto::MsgTypeName(requests[i].type) + " (" + which +
                        ") with exactly the fields of its status",
                    Describe(replies[i])};
    }
  }
}

// A Hello's reply, decoded; a Failure when there is none.
Reply HelloReply(Context& c, Link& link, std::uint16_t version, const std::string& client) {
  // Id 1 is used every time, so this suits only the first frame on a link or a check that ignores
  // ids.
  const Received received = c.Exchange(link, proto::EncodeRequest(1, HelloOf(version, client)));
  const auto reply = proto::DecodeReplyPayload(MsgType::Hello, received.Payload());
  // The reply must be a whole frame of type 0x81 (Hello's 0x01 with 0x80 set) and must decode.
  // Only then is the reply dereferenced.
  if (received.what != Got::Frame || received.header.type != 0x81 || !reply) {
    throw Failure{"a reply to a Hello of version " + std::to_string(version), Describe(received)};
  }
  return *reply;
}

}  // namespace

// Collects the cases of 6, 6.1 and 6.2; R-6.1-4 is only listed, with the reason it cannot run.
std::vector<Case> HelloCases() {
  const std::string s6 = "6 Messages", s61 = "6.1 Hello", s62 = "6.2 Goodbye";
  return {
      Must("R-6-1", s6, "ok replies hold exactly their fields",
           [](Context& c) {
             Link link = c.Open();
             // Requests to the terminal's own number that should be answered Ok, each checked for
             // exact payload length and fields.
             ExpectExactPayloads(c, link,
                                 {InfoOf(c.machine(), 1), InfoOf(c.machine(), 2), ReadOf(c.machine(), kKey),
                                  ReadOf(c.machine(), kOtherKey)},
                                 "status 0");
           })
          .Needs({"R-5-2"})
          .FailsUnder(Fault("pad-info-replies")),

      Must("R-6-2", s6, "a text only where the table says: none after a status other than 0",
           [](Context& c) {
             Link link = c.Open();
             // Wrong-machine and unknown-key replies, plus a SetEnabled, whose payloads must hold
             // no text when the status is not 0.
             ExpectExactPayloads(c, link,
                                 {ReadOf(c.other_machine(), kKey), InfoOf(c.other_machine(), 1),
                                  ReadOf(c.machine(), kUnknownKey), EnableOf(c.other_machine(), true)},
                                 "a status other than 0, or 0 with its text");
           })
          .Needs({"R-6-1"})
          .FailsUnder(Fault("text-on-wrong-machine")),

      // The link is open: the cases that need one are its proof.
      Must("R-6.1-2", s61, "a Hello of version 1 is answered 0",
           [](Context& c) { c.Open(); })
          .Needs(kConnect)
          .FailsUnder(Fault("version-1-unsupported")),

      Must("R-6.1-3", s61, "a Hello of another version, 0 included: 5 unsupported, version 1",
           [](Context& c) {
             // Each version gets a fresh link because an unsupported Hello is expected to close it
             // (R-6.1-6). 0 and 0xffff cover both ends of the field.
             for (const std::uint16_t version : {std::uint16_t{2}, std::uint16_t{0}, std::uint16_t{0xffff}}) {
               Link link = c.Connect();
               const Reply reply = HelloReply(c, link, version, "zvconform");
               NeedLink(reply);
               // Both the status and the version the terminal names in its reply are checked.
               if (reply.status != Status::Unsupported || reply.version != 1) {
                 throw Failure{"a Hello of version " + std::to_string(version) + " answered 5 unsupported, version 1",
                               Describe(reply, MsgType::Hello)};
               }
             }
           })
          .Needs({"R-2-1", "R-9-1"})
          .FailsUnder(Fault("close-on-version-0")),

      Hidden("R-6.1-4", Level::Should, s61, "busy beyond its links", "needs as many links as the terminal serves"),

      Must("R-6.1-6", s61, "closes after a Hello reply other than 0",
           [](Context& c) {
             Link link = c.Connect();
             // 0x7fff is 32767, a version expected to be answered other than 0.
             const Reply reply = HelloReply(c, link, 0x7fff, "zvconform");
             if (reply.status == Status::Ok) {
               throw Failure{"a Hello of version 32767 answered with a status other than 0",
                             Describe(reply, MsgType::Hello)};
             }
             // The failure text names the status actually received, whatever it was.
             c.ExpectClosed(link, "a Hello reply of status " + StatusText(reply.status));
           })
          .Needs({"R-6.1-3"})
          .FailsUnder(Fault("open-after-unsupported")),

      // Answered 0 for one name, the terminal takes links: every other name
      // must be answered alike.
      Must("R-6.1-7", s61, "no link refused for the client's name",
           [](Context& c) {
             // A first Open shows that the terminal takes links at all, so a later refusal can
             // only come from the name.
             c.Open();
             // The third name is built with an explicit length of 4 so that its leading NUL byte
             // is kept. The last name is 4000 bytes long.
             const std::vector<std::string> names = {"zvterm_sdk 1.0.0", "another-client/9.9 (test)",
                                                     std::string("\x00\x01\n\x7f", 4), std::string(4000, 'n')};
             for (const std::string& name : names) {
               Link link = c.Connect();
               ExpectStatus(HelloReply(c, link, 1, name), MsgType::Hello, Status::Ok,
                            "a Hello from client " + Printable(name));
             }
           })
          .Needs(kLink)
          .FailsUnder(Fault("refuse-odd-names")),

      Must("R-6.1-8", s61, "a Hello on an open link answered as the first",
           [](Context& c) {
             Link link = c.Open();
             // A repeated Hello of version 1 must be answered Ok and must leave the link serving.
             ExpectStatus(c.Call(link, HelloOf(1, "zvconform again")), MsgType::Hello, Status::Ok,
                          "a second Hello of version 1 on an open link");
             c.ExpectServed(link, "a second Hello");
             // A Hello of version 2 on the same open link must then be answered Unsupported and
             // close the link, as a first Hello would.
             const Reply other = c.Call(link, HelloOf(2, "zvconform"));
             if (other.status != Status::Unsupported) {
               throw Failure{"a Hello of version 2 on an open link answered 5 unsupported",
                             Describe(other, MsgType::Hello)};
             }
             c.ExpectClosed(link, "a Hello on an open link answered 5");
           })
          .Needs(Exchanges({"R-6.1-6"}))
          .FailsUnder(Fault("second-hello-malformed")),

      Must("R-6.2-1", s62, "no reply to a Goodbye, the connection closed",
           [](Context& c) {
             Link link = c.Open();
             // Sent, not called, because no reply is expected.
             c.Send(link, proto::EncodeRequest(Id(link), GoodbyeOf()));
             c.ExpectClosed(link, "a Goodbye");
           })
          .Needs(kExchanges)
          .FailsUnder(Fault("answer-goodbye")),

      Must("R-6.2-2", s62, "ignores what follows a Goodbye",
           [](Context& c) {
             Link link = c.Open();
             // The Goodbye and two requests with ids 2 to 4 go in one write, so the requests are
             // already in the terminal's input when the Goodbye is read.
             c.Send(link, Concat({proto::EncodeRequest(2, GoodbyeOf()), proto::EncodeRequest(3, InfoOf(c.machine(), 1)),
                                  proto::EncodeRequest(4, ReadOf(c.machine(), kKey))}));
             c.ExpectClosed(link, "a Goodbye followed by two requests in the same write");
           })
          .Needs(Exchanges({"R-6.2-1"}))
          .FailsUnder(Fault("serve-after-goodbye")),
  };
}

}  // namespace zv::conform
