// 7 The life of a link: 7.1 Opening, 7.2 Answering in time, 7.4 Many links,
// 7.5 Idle links.
#include <thread>

#include "case_kit.h"

namespace zv::conform {

using proto::Bytes;
using proto::MsgType;
using proto::Reply;
using proto::Status;

namespace {

// Past the 30 s of R-7.5-2, by a margin for the network and the timers.
constexpr Ms kIdleWait = 31000ms;

// Times one handshake and two ordinary requests on a new connection: the Hello must be answered Ok
// within hello_limit, then an Info and a Read request each within request_limit. R-7.2-1 passes
// 2000 and 4000 ms, R-7.2-2 passes 1000 and 1000.
void AnswersInTime(Context& c, Ms hello_limit, Ms request_limit) {
  Link link = c.Connect();
  // Connect rather than Open, so the Hello is sent here and its answer is timed against
  // hello_limit; with 2000 ms the message ends in " within 2000 ms".
  c.Send(link, proto::EncodeRequest(1, HelloOf(1, "zvconform")));
  const std::string within = " within " + std::to_string(hello_limit.count()) + " ms";
  ExpectStatus(c.ReadReply(link, MsgType::Hello, 1, hello_limit), MsgType::Hello, Status::Ok, "a Hello" + within);
  // Id 1 went to the Hello, so the requests after it start at 2.
  link.next_id = 2;
  for (const auto& request : {InfoOf(c.machine(), 1), ReadOf(c.machine(), kKey)}) {
    const std::uint32_t id = Id(link);
    c.Send(link, proto::EncodeRequest(id, request));
    // The returned reply is not inspected here; this loop only bounds each wait by request_limit.
    c.ReadReply(link, request.type, id, request_limit);
  }
}

}  // namespace

// Builds the cases of section 7; each Needs list names the cases that must pass before this one is
// run, and each FailsUnder names what makes this case, and no other, fail.
std::vector<Case> LinkCases() {
  const std::string s71 = "7.1 Opening", s72 = "7.2 Answering in time", s73 = "7.3 Ending", s74 = "7.4 Many links",
                    s75 = "7.5 Idle links";
  return {
      // Terminal-addressed requests; a Goodbye and an unknown type before the
      // handshake are R-8-8's.
      Must("R-7.1-1", s71, "a terminal-addressed request before the handshake closes",
           [](Context& c) {
             // Each request goes on a connection of its own, since the expected outcome is that
             // connection closing: three requests, three connections, none of them with a Hello.
             for (const auto& request : {InfoOf(c.machine(), 1), ReadOf(c.machine(), kKey), EnableOf(c.machine(), true)}) {
               Link link = c.Connect();
               c.Send(link, proto::EncodeRequest(1, request));
               c.ExpectClosed(link, std::string("a ") + proto::MsgTypeName(request.type) + " before the Hello");
             }
           })
          .Needs(kConnect)
          .FailsUnder(Fault("serve-before-hello")),

      Must("R-7.2-1", s72, "a Hello within 2 s, other requests within 4 s",
           [](Context& c) { AnswersInTime(c, 2000ms, 4000ms); })
          .Needs(kExchanges)
          .FailsUnder("zvterminal --delay-ms 4500 (zvconform --only R-7.2-1 R-7.2-2 --case-timeout 6)"),

      Should("R-7.2-2", s72, "every request within 1 s", [](Context& c) { AnswersInTime(c, 1000ms, 1000ms); })
          .Needs(Exchanges({"R-7.2-1"}))
          .FailsUnder("zvterminal --delay-ms 1200 (zvconform --only R-7.2-1 R-7.2-2 --case-timeout 3)"),

      Hidden("R-7.3-1", Level::Should, s73, "shuts down sending and drains before it releases a connection",
             "whether a reset destroys a reply in flight depends on timing between the systems (protocol.md's index)"),

      // Eight links opened one after the other, all kept: a terminal that
      // serves fewer answers one of them busy, which fails the case (a first
      // link declined skips it).
      Should("R-7.4-1", s74, "serves 8 links at once",
             [](Context& c) {
               std::vector<Link> links;
               // Only the first link uses Open; the seven others do the Hello by hand, so a
               // refusal can say how many links were already open (link 5 failing reports 4 open).
               links.push_back(c.Open("zvconform link 1"));
               for (int i = 2; i <= 8; ++i) {
                 Link link = c.Connect();
                 const Received hello = c.Exchange(link, proto::EncodeRequest(1, HelloOf(1, "zvconform")));
                 const auto reply = proto::DecodeReplyPayload(MsgType::Hello, hello.Payload());
                 // Any of three outcomes fails: no frame at all, a payload that does not decode as
                 // a Hello reply, or a status other than Ok. The got text comes from the decoded
                 // reply when there is one, and from the raw reception otherwise.
                 if (hello.what != Got::Frame || !reply || reply->status != Status::Ok) {
                   throw Failure{"link " + std::to_string(i) + " of 8 opened (Hello answered 0) while " +
                                     std::to_string(i - 1) + " are open",
                                 reply ? Describe(*reply, MsgType::Hello) : Describe(hello)};
                 }
                 link.next_id = 2;
                 // Kept in the vector rather than dropped, so all eight stay open through the
                 // rounds below.
                 links.push_back(std::move(link));
               }
               // Two rounds over all eight links, so each one is served while the seven others are
               // still held open.
               for (int round = 0; round < 2; ++round) {
                 for (Link& link : links) c.ExpectServed(link, "opening 8 links");
               }
             })
          .Needs(kExchanges)
          .FailsUnder("zvterminal --max-clients 6"),

      Must("R-7.4-2", s74, "each link on its own: a malformed, stalled, flooding or closed one holds up no other",
           [](Context& c) {
             // watched is opened first, before any of the troubled links, and it is the link whose
             // service is timed afterwards.
             Link watched = c.Open();
             Link halfway = c.Open();
             // Seven bytes and then nothing: the terminal is left partway through a header on this
             // link.
             c.Send(halfway, Bytes{0x5a, 0x56, 0x4c, 0x4b, 0x01, 0x20, 0x00});  // a header cut short
             Link deaf = c.Open();
             Bytes flood;
             // Ids 2 to 2001 make 2000 Info frames, which are sent below as one buffer.
             for (std::uint32_t id = 2; id < 2002; ++id) {
               const Bytes frame = proto::EncodeRequest(id, InfoOf(c.machine(), 1));
               flood.insert(flood.end(), frame.begin(), frame.end());
             }
             // Nothing in this case reads this link's replies, so they pile up unread while
             // watched is being served.
             c.Send(deaf, flood);
             Link malformed = c.Open();
             c.Send(malformed, RawFrame(0x20, 2, {}, 100, {'Z', 'V', 'L', 'Q'}));  // a bad magic
             {
               // Its scope ends at once, so this link lives only until the closing brace.
               Link closed = c.Open();
             }
             // The clock starts after every troubled link is in place, so only watched's three
             // exchanges are timed; 3100 ms in all fails and is reported as "3100 ms".
             const auto start = Clock::now();
             for (int i = 0; i < 3; ++i) {
               c.ExpectServed(watched, "other links stalled halfway, flooding, malformed, closed");
             }
             const Ms took = std::chrono::duration_cast<Ms>(Clock::now() - start);
             if (took > 3000ms) {
               throw Failure{"three requests answered without delay (within 3 s in all)",
                             std::to_string(took.count()) + " ms"};
             }
             // A link opened after all this must be served too, so the troubles must also leave
             // new connections working.
             Link fresh = c.Open();
             c.ExpectServed(fresh, "the other links' troubles");
           })
          .Needs(kExchanges)
          .FailsUnder(Fault("malformed-closes-all")),

      Must("R-7.4-3", s74, "one option store for all links",
           [](Context& c) {
             // guard is made before any link, so it spans the whole case; without a WIFI option
             // there is nothing to compare, which is a skip rather than a failure.
             OptionGuard guard(c, kKey);
             if (!guard.held()) throw Skip{"the terminal holds no WIFI option"};
             Link writer = c.Open();
             // Both links are open before the write, so the reader's link was set up before the
             // value changed.
             Link reader = c.Open();
             guard.Changed();
             NeedDone(c.Call(writer, WriteOf(c.machine(), kKey, guard.Other())), "a write of WIFI");
             const Reply read = c.Call(reader, ReadOf(c.machine(), kKey));
             // Passes only when the other link reads Ok and exactly the text written; a stale
             // value or one kept per link fails.
             if (read.status != Status::Ok || read.text != guard.Other()) {
               throw Failure{"WIFI read on another link as written, " + Printable(guard.Other()),
                             Describe(read, MsgType::ReadOption)};
             }
           })
          .Needs(Exchanges({"R-6.4-1"}))
          .FailsUnder(Fault("per-link-options")),

      Must("R-7.5-2", s75, "keeps a link, and a connection before its Hello, silent for 31 s",
           [](Context& c) {
             // before_hello gets no Hello yet while open completes one; both then stay silent for
             // kIdleWait.
             Link before_hello = c.Connect();
             Link open = c.Open();
             // Blocks this thread for the whole 31 s, which is why the case is marked Slow and
             // runs only with --slow.
             std::this_thread::sleep_for(kIdleWait);
             c.ExpectServed(open, "31 s of silence");
             // The Hello on the connection that has been idle since its connect comes after the
             // long wait, so it checks that a connection which never did a handshake is still
             // kept.
             ExpectStatus(c.Call(before_hello, HelloOf(1, "zvconform")), MsgType::Hello, Status::Ok,
                          "a Hello after 31 s of silence since the connect");
           })
          .Slow()
          .Needs(Exchanges({"R-2-2"}))
          .FailsUnder("zvterminal --idle-s 8 (zvconform --slow)"),

      Hidden("R-7.5-3", Level::Should, s75, "keeps a link silent for less than 900 s",
             "would take 900 s of silence; R-7.5-2's case checks 31 s"),
  };
}

}  // namespace zv::conform
