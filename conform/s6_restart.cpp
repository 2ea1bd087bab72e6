// 6.6 Restart. These cases run after all others (and R-6.6-4 last of all),
// so a terminal slow to come back spoils no other case.
#include <thread>

#include "case_kit.h"

namespace zv::conform {

using proto::MsgType;
using proto::Reply;
using proto::Status;

// Opens two links and sends the Restart on the first, which must be answered done; the second is
// kept so R-6.6-2 can check that a link that sent nothing is closed too.
Restarted RestartTerminal(Context& c) {
  Restarted r{c.Open(), c.Open()};
  NeedDone(c.Call(r.requester, RestartOf(c.machine())), "a Restart");
  return r;
}

// One attempt at a link: connect within 1000 ms, then a Hello of version 1 with id 1. Any failure
// at either step yields nullopt.
std::optional<Link> TryOpen(Context& c) {
  Link link;
  if (!link.probe->Connect(c.settings().target, 1000ms)) return std::nullopt;
  const Received hello = c.Exchange(link, proto::EncodeRequest(1, HelloOf(1, "zvconform")));
  const auto reply = proto::DecodeReplyPayload(MsgType::Hello, hello.Payload());
  if (hello.what != Got::Frame || !reply || reply->status != Status::Ok) return std::nullopt;
  // Id 1 went to the Hello, so later requests on this link start at 2.
  link.next_id = 2;
  return link;
}

Link AwaitRestarted(Context& c) {
  // Polls every 100 ms for up to 60 s; each attempt may add up to 1 s of connecting, so the last
  // one can end past the deadline.
  const auto deadline = Clock::now() + 60s;
  while (Clock::now() < deadline) {
    if (auto link = TryOpen(c)) return std::move(*link);
    std::this_thread::sleep_for(100ms);
  }
  throw Failure{"links accepted again within 60 s of the restart", "none accepted"};
}

std::vector<Case> RestartCases() {
  const std::string s = "6.6 Restart";
  return {
      Must("R-6.6-1", s, "replies to a Restart before restarting", [](Context& c) { RestartTerminal(c); })
          .Restarts()
          .Needs(kExchanges)
          .FailsUnder(Fault("restart-silently")),

      Must("R-6.6-2", s, "after an ok Restart closes every link, and restarts",
           [](Context& c) {
             // Both the link that asked for the Restart and the other link must be closed.
             Restarted r = RestartTerminal(c);
             c.ExpectClosed(r.requester, "the ok reply to a Restart, on its link");
             c.ExpectClosed(r.bystander, "the ok reply to a Restart, on another link");
           })
          .Restarts()
          .Needs(Exchanges({"R-6.6-1", "R-6.6-3"}))
          .FailsUnder(Fault("restart-only-own-link")),

      Should("R-6.6-3", s, "back within 60 s of an ok Restart",
             [](Context& c) {
               // Passes if a link is accepted again within AwaitRestarted's 60 s.
               RestartTerminal(c);
               AwaitRestarted(c);
             })
          .Restarts()
          .Needs({"R-6.6-1"})
          .FailsUnder("zvterminal --restart-ms 61000"),

      Must("R-6.6-4", s, "no restart on a status other than 0; the link stays",
           [](Context& c) {
             Link link = c.Open();
             Link other = c.Open();
             // A Restart addressed to another machine must not be answered Ok.
             const Reply reply = c.Call(link, RestartOf(c.other_machine()));
             if (reply.status == Status::Ok) {
               throw Failure{"a Restart for another machine answered other than 0", Describe(reply, MsgType::Restart)};
             }
             // Whatever status came back, both links must still be served, which shows that no
             // restart took place.
             c.ExpectServed(link, "a Restart answered " + StatusText(reply.status));
             c.ExpectServed(other, "a Restart answered " + StatusText(reply.status) + " on another link");
           })
          .Last()
          .Needs(Exchanges({"R-6.8-3"}))
          .FailsUnder(Fault("restart-any-machine")),
  };
}

}  // namespace zv::conform
