// The thread's wait hook: it runs about every kWaitHookPeriod while a call
// waits on a peer that says nothing, and the call still ends at its limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "fake_peer.h"
#include "sdk/zvterm_limits.h"
#include "sdk/zvterm_sdk.h"

namespace zv {
namespace {

using Clock = std::chrono::steady_clock;
using proto::MsgType;
using test::FakePeer;
using test::PeerAction;
using test::PeerFrame;

constexpr char kPeerAddress[] = "127.0.3.2";
constexpr char16_t kPeerAddress16[] = u"127.0.3.2";

// Removes the hook whatever the test's outcome, so no other test sees it.
struct HookGuard {
  ~HookGuard() { SetWaitHook({}); }
};

struct StalledCase {
  const char* name;
  bool answer_hello;  // false: the handshake itself stalls
  std::chrono::milliseconds limit;
};

class WaitHookTest : public testing::TestWithParam<StalledCase> {};

TEST_P(WaitHookTest, RunsEveryPeriodAndTheCallKeepsItsLimit) {
  const StalledCase& c = GetParam();
  FakePeer peer(kPeerAddress, [&c](const PeerFrame& frame) {
    if (c.answer_hello && frame.Type() == MsgType::Hello) return test::TerminalAnswer(frame);
    return PeerAction{};  // silence
  });
  TCZvTerm sdk;
  if (c.answer_hello) {
    ASSERT_TRUE(sdk.OpenLink(kPeerAddress16, peer.Port()));
  }

  std::vector<Clock::time_point> calls;
  HookGuard guard;
  SetWaitHook([&calls] { calls.push_back(Clock::now()); });
  const Clock::time_point start = Clock::now();
  WideString text;
  const bool ok = c.answer_hello ? sdk.ReadOption(1, u"WIFI", text) != 0
                                 : sdk.OpenLink(kPeerAddress16, peer.Port()) != 0;
  const Clock::time_point end = Clock::now();
  SetWaitHook({});

  EXPECT_FALSE(ok);
  EXPECT_GE(end - start, c.limit - std::chrono::milliseconds(20));
  EXPECT_LE(end - start, c.limit + std::chrono::milliseconds(300)) << "the hook extended the limit";
  const auto expected = c.limit / kWaitHookPeriod;
  EXPECT_GE(static_cast<long long>(calls.size()), expected * 7 / 10);
  EXPECT_LE(static_cast<long long>(calls.size()), expected + 2);
  // The window is deemed hung after seconds without answering; what matters
  // is that no gap between two calls comes near that.
  Clock::time_point previous = start;
  Clock::duration longest{};
  for (Clock::time_point at : calls) {
    longest = std::max(longest, at - previous);
    previous = at;
  }
  longest = std::max(longest, end - previous);
  EXPECT_LE(longest, kWaitHookPeriod * 4);
}

INSTANTIATE_TEST_SUITE_P(Stalled, WaitHookTest,
                         testing::Values(StalledCase{"Handshake", false, sdk::kOpenLimit},
                                         StalledCase{"Reply", true, sdk::kReplyLimit}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WaitHook, BelongsToTheThreadThatSetIt) {
  FakePeer peer(kPeerAddress, [](const PeerFrame&) { return PeerAction{}; });
  int calls = 0;
  HookGuard guard;
  SetWaitHook([&calls] { ++calls; });
  std::thread other([&peer] {
    TCZvTerm sdk;
    EXPECT_FALSE(sdk.OpenLink(kPeerAddress16, peer.Port()));  // a stalled handshake
  });
  other.join();
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace zv
