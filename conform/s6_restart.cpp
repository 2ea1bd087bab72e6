// 6.6 Restart.
#include <thread>

#include "case_kit.h"

namespace zv::conform {

using proto::MsgType;
using proto::Reply;
using proto::Status;

namespace {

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

}  // namespace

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
    throw Failure{"WIFI still " + Printable(guard.Other()) + " after the restart", Describe(read, MsgType::ReadOption)};
  }
}

std::vector<Case> RestartCases() {
  const std::string s = "6.6 Restart";
  return {
      Restarting(Must("R-6.6-1", s, "replies to a Restart before restarting",
                      [](Context& c) {
                        RestartWithBystander(c);
                        BackAfterRestart(c);
                      })),

      Restarting(Must("R-6.6-2", s, "after an ok Restart closes every link",
                      [](Context& c) {
                        Restarted r = RestartWithBystander(c);
                        c.ExpectClosed(r.requester, "the ok reply to a Restart, on its link");
                        c.ExpectClosed(r.bystander, "the ok reply to a Restart, on another link");
                        BackAfterRestart(c);
                      })),

      Restarting(Should("R-6.6-3", s, "back within 60 s with its options", BackWithOptions)),

      Must("R-6.6-4", s, "no restart on a status other than 0; the link stays",
           [](Context& c) {
             Link link = c.Open();
             Link other = c.Open();
             ExpectStatus(c.Call(link, RestartOf(c.other_machine())), MsgType::Restart, Status::WrongMachine,
                          "a Restart for another machine");
             c.ExpectServed(link, "a Restart answered 2");
             c.ExpectServed(other, "a Restart answered 2 on another link");
           }),
  };
}

}  // namespace zv::conform
