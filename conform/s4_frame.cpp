// 4 The frame: 4.1 Header, 4.2 The payload limit, 4.3 Reading frames.
#include <thread>

#include "case_kit.h"

namespace zv::conform {

using proto::Bytes;
using proto::MsgType;
using proto::Status;

namespace {

// Builds the opening of a Failure's expected text from the request's type name, so each failure
// says which reply it waited for; the caller appends what that reply had to hold.
std::string Asked(const proto::Request& request) { return std::string("the reply to ") + proto::MsgTypeName(request.type); }

}  // namespace

// Each case is built by Must from an id, its section title and a summary, with a body run against
// a Context, then chained with Needs and FailsUnder; the section titles are shared strings so
// cases of one section group together.
std::vector<Case> FrameCases() {
  const std::string s41 = "4.1 Header", s42 = "4.2 The payload limit", s43 = "4.3 Reading frames";
  return {
      // The probe reads a frame only when its magic, version byte, reserved
      // bytes and length are right: anything else is a bad header.
      Must("R-4.1-1", s41, "reply headers: magic, version 01, reserved 00 00",
           [](Context& c) {
             Link link = c.Open();
             const auto requests = Harmless(c);
             // The check below indexes replies by the requests' positions, so it takes
             // ExchangeEach to give one Received per request, in the order sent.
             const auto replies = ExchangeEach(c, link, requests);
             for (std::size_t i = 0; i < requests.size(); ++i) {
               if (replies[i].what != Got::Frame) {
                 throw Failure{Asked(requests[i]) + ": magic 5a 56 4c 4b, version 01, reserved 00 00",
                               Describe(replies[i])};
               }
             }
           })
          .Needs(kLink)
          .FailsUnder("zvterminal --garble-at 3"),

      Must("R-4.1-2", s41, "checks the header's version byte, in a Hello too",
           [](Context& c) {
             // Connect rather than Open: the case's own Hello must be the first frame on the link,
             // and Open already sends a Hello of its own (R-6.1-2 rests on that).
             Link link = c.Connect();
             Bytes version_two = proto::EncodeRequest(1, HelloOf(1, "zvconform"));
             // Byte 4 is the version byte, right after the four magic bytes 5a 56 4c 4b. Changing
             // only it leaves a Hello that is valid in every other field, so a close can only come
             // from the version check.
             version_two[4] = 2;
             c.Send(link, version_two);
             c.ExpectClosed(link, "a Hello whose header's version byte is 02");
           })
          .Needs(kConnect)
          .FailsUnder(Fault("hello-any-version-byte")),

      Must("R-4.1-3", s41, "each reply's type is its request's with 0x80",
           [](Context& c) {
             Link link = c.Open();
             const auto requests = Harmless(c);
             const auto replies = ExchangeEach(c, link, requests);
             for (std::size_t i = 0; i < requests.size(); ++i) {
               // The inner cast gives the request's type as a byte; the outer one is needed
               // because | promotes to int. For example, Hello 0x01 gives 0x81, the type
               // HelloReply checks for.
               const auto type = static_cast<std::uint8_t>(static_cast<std::uint8_t>(requests[i].type) | 0x80);
               if (replies[i].header.type != type) {
                 throw Failure{Asked(requests[i]) + " of type " + Hex({type}), Describe(replies[i])};
               }
             }
           })
          .Needs({"R-2-3"})
          .FailsUnder(Fault("reply-type-clear")),

      Must("R-4.1-4", s41, "echoes any request id, repeated or out of order",
           [](Context& c) {
             Link link = c.Connect();
             // The Hello itself takes id 1000, so the last ReadInfo below repeats an id already
             // used on this link.
             ExpectStatus(c.CallWithId(link, HelloOf(1, "zvconform"), 1000), MsgType::Hello, Status::Ok,
                          "a Hello of id 1000");
             // The ids cover a repeat (7, 7), a step back (7 to 3), 0 and the largest 32-bit id.
             // Only CallWithId is called, so any check that an id is echoed happens inside it.
             for (const std::uint32_t id : {7u, 7u, 3u, 0u, 0xffffffffu, 1000u}) {
               c.CallWithId(link, InfoOf(c.machine(), 2), id);
             }
           })
          .Needs(kExchanges)
          .FailsUnder(Fault("ids-in-order")),

      // Read raw, so a reply whose length is over the limit shows as such.
      Must("R-4.2-1", s42, "sends no payload over 65536 bytes",
           [](Context& c) {
             Link link = c.Open();
             // ReadInfo items 1 to 5 plus ReadOptions of a known and an unknown key, so replies
             // with a text and replies without one both go through the raw check.
             const std::vector<proto::Request> requests = {
                 InfoOf(c.machine(), 1), InfoOf(c.machine(), 2), InfoOf(c.machine(), 3), InfoOf(c.machine(), 4),
                 InfoOf(c.machine(), 5), ReadOf(c.machine(), kKey), ReadOf(c.machine(), kUnknownKey)};
             const auto replies = ExchangeEach(c, link, requests);
             for (std::size_t i = 0; i < requests.size(); ++i) {
               if (replies[i].what != Got::Frame) {
                 throw Failure{Asked(requests[i]) + " with a payload of at most 65536 bytes", Describe(replies[i])};
               }
             }
           })
          .Needs(kExchanges)
          .FailsUnder(Fault("oversize-serial")),

      Must("R-4.2-2", s42, "a length over 65536 closes before any payload byte",
           [](Context& c) {
             // 0x00010001 is 65537, one byte over the limit, and 0xffffffff is the largest length
             // the field holds. Each length gets a fresh link because the first one is expected to
             // close.
             for (const std::uint32_t length : {0x00010001u, 0xffffffffu}) {
               Link link = c.Connect();
               // Type 0x01 (Hello), id 1, an empty payload, but a header that states the length
               // given, so the terminal has only the header to decide on.
               c.Send(link, RawFrame(0x01, 1, {}, length));
               c.ExpectClosed(link, "a Hello header naming a payload of " + std::to_string(length) + " bytes, none sent");
             }
           })
          .Needs(kConnect)
          .FailsUnder(Fault("oversize-before-hello-waits")),

      // Requests every terminal knows, up to the largest payload: a
      // ReadOption whose key fills 65536 bytes. (Length 0 is a Goodbye's,
      // R-6.2-1, and an unknown type's, R-6.9-1.)
      Must("R-4.2-3", s42, "accepts payloads up to 65536 bytes and waits for them",
           [](Context& c) {
             Link link = c.Open();
             // The ReadInfo's payload is 5 bytes and the ReadOption's, with its 65530-byte key, is
             // 65536, as the ExpectServed text at the end of the case gives.
             for (const auto& request : {InfoOf(c.machine(), 1), ReadOf(c.machine(), std::string(65530, 'k'))}) {
               const Bytes frame = proto::EncodeRequest(Id(link), request);
               const std::size_t payload = frame.size() - proto::kHeaderSize;
               // The header and half the payload, a pause, the rest.
               const auto cut = frame.begin() + static_cast<std::ptrdiff_t>(proto::kHeaderSize + payload / 2);
               c.Send(link, Bytes(frame.begin(), cut));
               const Received early = link.probe->ReadFrame(kQuietWindow);
               // Only a plain timeout with nothing read passes. Any stray bytes, even ones that
               // never formed a frame, show in raw and fail the case.
               if (early.what != Got::Timeout || !early.raw.empty()) {
                 throw Failure{"no reply before the whole payload of " + std::to_string(payload) + " bytes is in",
                               Describe(early)};
               }
               c.Send(link, Bytes(cut, frame.end()));
               const auto type = static_cast<std::uint8_t>(static_cast<std::uint8_t>(request.type) | 0x80);
               // Once the rest is sent, a whole reply of the request's type with 0x80 set must
               // arrive within the normal timeout.
               const Received reply = link.probe->ReadFrame(c.timeout());
               if (reply.what != Got::Frame || reply.header.type != type) {
                 throw Failure{std::string(proto::MsgTypeName(request.type)) + " with a payload of " +
                                   std::to_string(payload) + " bytes answered",
                               Describe(reply)};
               }
             }
             // Both payload sizes must also leave the link serving requests.
             c.ExpectServed(link, "payloads of 5 and 65536 bytes");
           })
          .Needs(kExchanges)
          .FailsUnder(Fault("max-payload-65535")),

      Must("R-4.3-1", s43, "the same result however the stream is cut",
           [](Context& c) {
             Link link = c.Connect();
             // Each byte goes in a write of its own, 1 ms apart, so the terminal gets its frames
             // in many short reads.
             const auto byte_by_byte = [&](const Bytes& bytes) {
               for (const std::uint8_t byte : bytes) {
                 c.Send(link, {byte});
                 std::this_thread::sleep_for(1ms);
               }
             };
             // The Hello goes out a byte at a time on a bare Connect, with id 1, the id ReadReply
             // waits for.
             byte_by_byte(proto::EncodeRequest(1, HelloOf(1, "zvconform")));
             ExpectStatus(c.ReadReply(link, MsgType::Hello, 1), MsgType::Hello, Status::Ok,
                          "a Hello sent a byte at a time");
             // Two frames are joined before being sent a byte at a time, so the boundary between
             // them arrives in the middle of the stream as well.
             byte_by_byte(Concat({proto::EncodeRequest(2, InfoOf(c.machine(), 2)),
                                  proto::EncodeRequest(3, ReadOf(c.machine(), kKey))}));
             ExpectStatus(c.ReadReply(link, MsgType::ReadInfo, 2), MsgType::ReadInfo, Status::Ok,
                          "a ReadInfo sent a byte at a time");
             // Only the reply's arrival is checked here; its status is not, since the terminal may
             // not hold the key.
             c.ReadReply(link, MsgType::ReadOption, 3);
             // Two frames and a half in one write, then the rest.
             const Bytes two = Concat({proto::EncodeRequest(4, InfoOf(c.machine(), 1)),
                                       proto::EncodeRequest(5, InfoOf(c.machine(), 2)),
                                       proto::EncodeRequest(6, InfoOf(c.machine(), 4))});
             // All but the last 9 bytes go in one write, leaving the third frame incomplete. The
             // 50 ms pause lets the terminal act on what it has before the rest arrives.
             c.Send(link, Bytes(two.begin(), two.end() - 9));
             std::this_thread::sleep_for(50ms);
             c.Send(link, Bytes(two.end() - 9, two.end()));
             // The three replies are read in id order, 4 to 6.
             for (std::uint32_t id = 4; id <= 6; ++id) c.ReadReply(link, MsgType::ReadInfo, id);
           })
          .Needs(kExchanges)
          .FailsUnder(Fault("drop-partial-header")),
  };
}

}  // namespace zv::conform
