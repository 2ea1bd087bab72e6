// 8 Malformed frames.
#include "case_kit.h"

namespace zv::conform {

using proto::Bytes;

namespace {

// One malformed frame to send. what names it in messages, frame holds its bytes, before_hello
// picks a bare connection over a handshaken one, and may_answer_4 lets a reply with status 4 count
// as well as a close.
struct Malformed {
  std::string what;
  Bytes frame;
  bool before_hello = false;
  bool may_answer_4 = false;  // R-8-2: the terminal may answer 4 bad request instead
};

// Each frame gets a fresh link, since the expected result closes it. The first frame that the
// terminal neither closes on nor, where allowed, answers with 4 throws and ends the case.
void ClosesOn(Context& c, const std::vector<Malformed>& frames) {
  for (const Malformed& m : frames) {
    Link link = m.before_hello ? c.Connect() : c.Open();
    c.Send(link, m.frame);
    if (m.may_answer_4) {
      // Waits up to the run's timeout for the terminal to close the link or to send something on
      // it.
      const Received received = link.probe->WaitClose(c.timeout());
      // A close with nothing sent before it is one accepted outcome.
      if (received.what == Got::Closed && received.raw.empty()) continue;
      const Bytes payload = received.what == Got::Frame ? received.Payload() : Bytes{};
      // The other accepted outcome is a frame whose type is the request's byte 5 with its top bit
      // set (0x20 gives 0xa0) and whose payload is exactly 00 04, with nothing more.
      if (received.what == Got::Frame && received.header.type == (m.frame[5] | 0x80) && payload == Bytes{0, 4}) {
        // After answering 4 the link must stay usable, so one more ordinary request is checked on
        // it.
        c.ExpectServed(link, "a reply 4 bad request to " + m.what);
        continue;
      }
      // A reply of another type or payload, a close after something was sent, or no close at all
      // ends up here.
      throw Failure{"the connection closed, or 4 bad request, after " + m.what + " (" + Hex(m.frame, 24) + ")",
                    Describe(received)};
    }
    // Frames without may_answer_4 must simply close their connection.
    c.ExpectClosed(link, m.what + " (" + Hex(m.frame, 24) + ")");
  }
}

// A ReadInfo payload: the machine number as a U32, then the item byte.
Bytes Info(std::uint32_t machine, std::uint8_t item) { return Concat({U32(machine), {item}}); }

// The valid magic, used where another byte of the header is the one made wrong, so each frame
// carries only one fault.
const std::array<std::uint8_t, 4> kMagic = {'Z', 'V', 'L', 'K'};

// A case that sends each frame `frames` makes on a connection of its own.
Case ClosesOnEach(std::string id, std::string title, std::function<std::vector<Malformed>(Context&)> frames) {
  // frames is a function of the Context because some frames need the machine numbers, which are
  // known only when the case runs; the lambda keeps its own copy of it.
  return Must(std::move(id), "8 Malformed frames", std::move(title),
              [frames](Context& c) { ClosesOn(c, frames(c)); });
}

}  // namespace

// Builds the cases of section 8; every case but R-8-1 goes through ClosesOnEach, with one
// connection per listed frame.
std::vector<Case> MalformedCases() {
  const std::string s = "8 Malformed frames";
  return {
      // That it closes only that connection is R-7.4-2's.
      Must("R-8-1", s, "a bad header closes the connection at the header, with no reply",
           [](Context& c) {
             Link link = c.Open();
             // A bad magic naming 100 payload bytes that never come: closed at once.
             c.Send(link, RawFrame(0x20, 2, {}, 100, {'Z', 'V', 'L', 'Q'}));
             // The close must come on the header alone: the 100 bytes are never sent, so a
             // terminal waiting for them would keep the link open.
             c.ExpectClosed(link, "a header with a bad magic, before its payload");
           })
          .Needs(kLink)
          .FailsUnder(Fault("bad-header-waits-payload")),

      ClosesOnEach("R-8-3", "magic not 5a 56 4c 4b",
                   [](Context& c) -> std::vector<Malformed> {
                     // A valid ReadInfo payload for item 1, with a stated length of 5, so the
                     // magic is the only thing wrong.
                     const Bytes info = Info(c.machine(), 1);
                     // Three wrong magics: a changed last letter, all zeros, and the right letters
                     // in lower case.
                     return {{"magic ZVLQ", RawFrame(0x20, 2, info, 5, {'Z', 'V', 'L', 'Q'})},
                             {"magic 00 00 00 00", RawFrame(0x20, 2, info, 5, {0, 0, 0, 0})},
                             {"magic zvlk", RawFrame(0x20, 2, info, 5, {'z', 'v', 'l', 'k'})}};
                   })
          .Needs(kLink)
          .FailsUnder(Fault("lowercase-magic")),

      ClosesOnEach("R-8-4", "version byte not 01",
                   [](Context& c) -> std::vector<Malformed> {
                     const Bytes info = Info(c.machine(), 1);
                     // The version byte just above, just below and at the top of its range, each
                     // with a good magic.
                     return {{"version byte 02", RawFrame(0x20, 2, info, 5, kMagic, 2)},
                             {"version byte 00", RawFrame(0x20, 2, info, 5, kMagic, 0)},
                             {"version byte ff", RawFrame(0x20, 2, info, 5, kMagic, 0xff)}};
                   })
          .Needs(kLink)
          .FailsUnder(Fault("ignore-version-byte-on-link")),

      ClosesOnEach("R-8-5", "reserved bytes not 00 00",
                   [](Context& c) -> std::vector<Malformed> {
                     const Bytes info = Info(c.machine(), 1);
                     // The reserved field set to 0x0001 and to 0x8000, so both the low bit and the
                     // high bit are tried.
                     return {{"reserved 00 01", RawFrame(0x20, 2, info, 5, kMagic, 1, 0x0001)},
                             {"reserved 80 00", RawFrame(0x20, 2, info, 5, kMagic, 1, 0x8000)}};
                   })
          .Needs(kLink)
          .FailsUnder(Fault("ignore-reserved")),

      ClosesOnEach("R-8-6", "payload length over 65536",
                   [](Context&) -> std::vector<Malformed> {
                     // Lengths just over 65536 and the largest 32-bit value, with no payload sent,
                     // so the terminal must close on the header alone rather than wait for bytes.
                     return {{"length 65537, no payload", RawFrame(0x20, 2, {}, 65537)},
                             {"length 4294967295, no payload", RawFrame(0x30, 2, {}, 0xffffffffu)}};
                   })
          .Needs(kLink)
          .FailsUnder(Fault("oversize-on-link-waits")),

      ClosesOnEach("R-8-7", "a reply type as a request",
                   [](Context&) -> std::vector<Malformed> {
                     // Types with the top bit set, as replies carry; type 81 is given a payload so
                     // that an empty payload is not the only one tried.
                     return {{"type 92", RawFrame(0x92, 2, {0, 0})},
                             {"type 81", RawFrame(0x81, 2, Concat({{0, 0, 0, 1}, TextField("x")}))},
                             {"type ff", RawFrame(0xff, 2, {})}};
                   })
          .Needs(kLink)
          .FailsUnder(Fault("answer-reply-types")),

      ClosesOnEach("R-8-8", "before the handshake: an unknown type, or a Goodbye",
                   [](Context&) -> std::vector<Malformed> {
                     // The third field is true: each frame is sent on a bare connection with id 1,
                     // before any Hello.
                     return {{"type 30 before the Hello", RawFrame(0x30, 1, {}), true},
                             {"type 7f with a payload before the Hello", RawFrame(0x7f, 1, {1, 2, 3}), true},
                             {"a Goodbye before the Hello", RawFrame(0x02, 1, {}), true}};
                   })
          .Needs(kConnect)
          .FailsUnder(Fault("unknown-before-hello-answered")),

      ClosesOnEach("R-8-9", "a Hello whose payload does not decode",
                   [](Context&) -> std::vector<Malformed> {
                     // The first four come before any Hello; the last one, on a link already
                     // handshaken, is a second Hello with id 2 and a short payload.
                     return {{"a Hello with an empty payload", RawFrame(0x01, 1, {}), true},
                             {"a Hello cut in its version", RawFrame(0x01, 1, {0}), true},
                             {"a Hello whose name runs past the end", RawFrame(0x01, 1, {0, 1, 0, 9, 'z', 'v'}), true},
                             {"a Hello with a byte left over", RawFrame(0x01, 1, Concat({{0, 1}, TextField("zv"), {0}})),
                              true},
                             {"a second Hello with its name missing", RawFrame(0x01, 2, {0, 1})}};
                   })
          .Needs(kLink)
          .FailsUnder(Fault("hello-extra-bytes-ok")),

      ClosesOnEach("R-8-10", "a terminal-addressed payload short, long or cut in a text",
                   [](Context& c) -> std::vector<Malformed> {
                     const Bytes m = U32(c.machine());
                     // The fourth field is true: each of these may be answered with 4 instead of
                     // closing, as ClosesOn checks.
                     return {{"ReadInfo of 4 bytes", RawFrame(0x20, 2, m), false, true},
                             {"ReadInfo with a byte left over", RawFrame(0x20, 2, Concat({m, {1, 0}})), false, true},
                             {"ReadOption whose key runs past the end", RawFrame(0x12, 2, Concat({m, {0, 9, 'W'}})),
                              false, true},
                             {"WriteOption with no value", RawFrame(0x11, 2, Concat({m, TextField("WIFI")})), false,
                              true},
                             {"SetEnabled of 3 bytes", RawFrame(0x10, 2, {0, 0, 0}), false, true},
                             {"Restart with a byte left over",
                              RawFrame(0x13, 2, Concat({U32(c.other_machine()), {0}})), false, true}};
                   })
          .Needs(kExchanges)
          .FailsUnder(Fault("extra-bytes-ok")),

      ClosesOnEach("R-8-11", "SetEnabled not 00/01, ReadInfo item not 01-05",
                   [](Context& c) -> std::vector<Malformed> {
                     const Bytes m = U32(c.machine());
                     // Values just outside SetEnabled's 00/01 and ReadInfo's items 01 to 05.
                     return {{"SetEnabled 02", RawFrame(0x10, 2, Concat({m, {2}})), false, true},
                             {"SetEnabled ff", RawFrame(0x10, 2, Concat({m, {0xff}})), false, true},
                             {"ReadInfo item 00", RawFrame(0x20, 2, Concat({m, {0}})), false, true},
                             {"ReadInfo item 06", RawFrame(0x20, 2, Concat({m, {6}})), false, true},
                             // Malformed before it is for another machine (6.8): never answered 2.
                             {"ReadInfo item 06 for another machine",
                              RawFrame(0x20, 2, Concat({U32(c.other_machine()), {6}})), false, true}};
                   })
          .Needs(kExchanges)
          .FailsUnder(Fault("enabled-any-nonzero")),

      ClosesOnEach("R-8-12", "a Goodbye with a payload",
                   [](Context&) -> std::vector<Malformed> {
                     // Sent after the handshake with id 2, carrying a single extra byte.
                     return {{"a Goodbye with 1 payload byte", RawFrame(0x02, 2, {0})}};
                   })
          .Needs(kLink)
          .FailsUnder(Fault("goodbye-payload-ignored")),
  };
}

}  // namespace zv::conform
