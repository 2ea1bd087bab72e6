// The pass library over the real SDK: against the reference terminal
// in-process (its fault flags) and a scripted peer for what no sound
// terminal does. Each reason must come from the call that met it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "pass/pass.h"
#include "protocol/wire.h"
#include "terminal/terminal.h"
#include "testing/fakes/fake_peer.h"

namespace zv::pass {
namespace {

using ::testing::HasSubstr;
using proto::MsgType;
using test::FakePeer;
using test::PeerAction;
using test::PeerFrame;

// The terminal, the fake peer and the closed-port acceptor all bind to this loopback address, and
// each pass is aimed at it, so every test reaches only what it set up itself.
constexpr char kAddress[] = "127.0.3.6";

// Starts a reference terminal on an ephemeral port of kAddress and keeps it running for the test's
// scope; tests reach its Option, Enabled and GetStats through operator->.
class LiveTerminal {
 public:
  explicit LiveTerminal(std::function<void(term::Config&)> set = {}) {
    term::Config config;
    config.listen = {term::Endpoint{kAddress, 0}};
    // Set before the caller's hook runs, so a fault case may still override it; the 150 ms sleep
    // in the first test counts on a restart being over well before then.
    config.restart_ms = 50;
    if (set) set(config);
    terminal_ = std::make_unique<term::Terminal>(config);
    terminal_->Start();
  }
  term::Terminal* operator->() { return terminal_.get(); }
  // Read on each call rather than kept: listen holds only kAddress:0, so entry 0 is the port the
  // OS picked at Start.
  std::int32_t Port() const { return terminal_->ListeningEndpoints().at(0).port; }

 private:
  std::unique_ptr<term::Terminal> terminal_;
};

// Only the port is set; every other pass option keeps its default, which is why PlanOnTerminal
// clears restart itself when it wants a pass without one.
PassOptions On(std::int32_t port) {
  PassOptions options;
  options.port = port;
  return options;
}

// An operation the terminal never saw counts as zero, so "never called" and "called zero times"
// compare alike; find is used because stats is const.
std::uint64_t Count(const term::Stats& stats, const std::string& operation) {
  const auto found = stats.per_operation.find(operation);
  return found == stats.per_operation.end() ? 0 : found->second;
}

TEST(PassOnTerminal, ASoundTerminalIsEnabledThenAlreadyEnabled) {
  LiveTerminal terminal;
  TCZvTerm sdk;
  const TerminalResult first = EnableWifi(sdk, kAddress, On(terminal.Port()));
  EXPECT_EQ(first.verdict, Verdict::Enabled) << first.detail;
  EXPECT_EQ(first.wifi, "0");
  EXPECT_EQ(first.zvwifi, "0");
  EXPECT_EQ(first.wifi_after, "1");
  EXPECT_EQ(first.zvwifi_after, "1");
  EXPECT_EQ(first.identity[0], "ZV-FW 4.2.7");
  EXPECT_EQ(first.steps.back().step, Step::Restart);
  EXPECT_EQ(terminal->Option("WIFI"), "1");
  EXPECT_TRUE(terminal->Enabled());
  EXPECT_EQ(Count(terminal->GetStats(), "RestartTerminal"), 1u);

  // 150 ms is three times the 50 ms restart_ms set in LiveTerminal, so the second pass meets a
  // terminal that is up again.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // past the restart
  const TerminalResult second = EnableWifi(sdk, kAddress, On(terminal.Port()));
  EXPECT_EQ(second.verdict, Verdict::AlreadyEnabled) << second.detail;
  // Two is the first pass's WIFI and ZVWIFI writes; a third would mean the second pass wrote
  // although both options already read 1.
  EXPECT_EQ(Count(terminal->GetStats(), "WriteOption"), 2u) << "nothing written the second time";
}

struct FaultCase {
  const char* name;
  std::function<void(term::Config&)> set;
  Verdict verdict;
  Step step;
  SdkErrorKind reason;
};

// Makes gtest print the case name instead of the bytes of a struct holding a std::function.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class PassOnFaultyTerminal : public testing::TestWithParam<FaultCase> {};

// Request numbers count from 1 per link, the handshake being 1: the identity
// reads are 2 to 6, the option reads 7 and 8.
TEST_P(PassOnFaultyTerminal, StopsAtTheStepThatMetTheFaultWithItsReason) {
  const FaultCase& c = GetParam();
  LiveTerminal terminal(c.set);
  TCZvTerm sdk;
  const TerminalResult result = EnableWifi(sdk, kAddress, On(terminal.Port()));
  EXPECT_EQ(result.verdict, c.verdict) << result.detail;
  EXPECT_EQ(result.step, c.step) << result.detail;
  EXPECT_EQ(result.reason.kind, c.reason) << result.detail;
  // The detail must be exactly the text of the reason, so a message from an earlier or later call
  // would fail here.
  EXPECT_EQ(result.detail, SdkErrorText(result.reason));
  EXPECT_TRUE(terminal->Enabled()) << "never left out of operation";
  EXPECT_FALSE(result.left_disabled);
}

// drop_at 4 falls on the third identity read (2 to 6) and garble_at 8 on the second option read,
// so each fault is met inside the step the case expects.
INSTANTIATE_TEST_SUITE_P(
    Faults, PassOnFaultyTerminal,
    testing::Values(
        FaultCase{"ReadOnlyWifi", [](term::Config& c) { c.faults.read_only = {"WIFI"}; }, Verdict::Refused,
                  Step::WriteWifi, SdkErrorKind::Refused},
        FaultCase{"RefusedDisable", [](term::Config& c) { c.faults.refuse = {"SetTerminalEnabled"}; },
                  Verdict::Refused, Step::Disable, SdkErrorKind::Refused},
        FaultCase{"LinkDroppedDuringIdentity", [](term::Config& c) { c.faults.drop_at = 4; }, Verdict::Failed,
                  Step::Identity, SdkErrorKind::LinkLost},
        FaultCase{"GarbledOptionRead", [](term::Config& c) { c.faults.garble_at = 8; }, Verdict::Failed,
                  Step::ReadOptions, SdkErrorKind::InvalidReply},
        FaultCase{"HelloRefused", [](term::Config& c) { c.faults.refuse = {"OpenLink"}; }, Verdict::Refused,
                  Step::Connect, SdkErrorKind::Refused}),
    [](const auto& info) { return std::string(info.param.name); });

// The acceptor is closed when this scope ends, leaving a port that was just free on kAddress with
// nothing listening, so the connect is refused rather than timing out.
TEST(PassOnTerminal, ClosedPortIsUnreachableAndSaysSo) {
  std::int32_t port = 0;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address_v4(kAddress), 0});
    port = acceptor.local_endpoint().port();
  }
  TCZvTerm sdk;
  const TerminalResult result = EnableWifi(sdk, kAddress, On(port));
  EXPECT_EQ(result.verdict, Verdict::Unreachable);
  EXPECT_EQ(result.reason.kind, SdkErrorKind::ConnectionRefused);
  EXPECT_THAT(result.detail, HasSubstr("connection refused"));
}

TEST(PassOnPeer, AnotherProtocolVersionIsNamedAsSuchNotAsUnreachable) {
  FakePeer peer(kAddress, [](const PeerFrame& frame) {
    proto::Reply reply;
    reply.status = proto::Status::Unsupported;
    // Version 2 named in an unsupported answer means "keyed links only"
    // (a reason of its own); a version we speak not at all is another.
    reply.version = proto::kProtocolVersion + 2;
    return test::Answer(frame, reply);
  });
  TCZvTerm sdk;
  const TerminalResult result = EnableWifi(sdk, kAddress, On(peer.Port()));
  EXPECT_EQ(result.verdict, Verdict::Failed);
  EXPECT_EQ(result.step, Step::Connect);
  EXPECT_EQ(result.reason.kind, SdkErrorKind::OtherVersion);
  EXPECT_EQ(result.detail, "speaks another protocol version");
}

// A terminal that takes the disable, loses the link at the first write and
// then turns every new link away: it may well be out of operation.
TEST(PassOnPeer, ATerminalThatCannotBeEnabledAgainIsLeftDisabledAndSaysWhy) {
  // Counts Hello frames across links: the first link is served normally and every later Hello gets
  // Busy, so the pass's fresh link for the re-enable is turned away.
  std::atomic<int> hellos{0};
  FakePeer peer(kAddress, [&hellos](const PeerFrame& frame) {
    if (frame.Type() == MsgType::Hello && ++hellos > 1) {
      proto::Reply reply;
      reply.status = proto::Status::Busy;
      reply.version = proto::kProtocolVersion;
      return test::Answer(frame, reply);
    }
    // An empty answer with the flag set drops the link at the first write, after the disable has
    // already been accepted.
    if (frame.Type() == MsgType::WriteOption) return PeerAction{{}, true};
    return test::TerminalAnswer(frame, "0");
  });
  TCZvTerm sdk;
  const TerminalResult result = EnableWifi(sdk, kAddress, On(peer.Port()));
  EXPECT_EQ(result.verdict, Verdict::Failed);
  EXPECT_EQ(result.step, Step::WriteWifi);
  EXPECT_EQ(result.reason.kind, SdkErrorKind::LinkLost);
  EXPECT_TRUE(result.left_disabled);
  EXPECT_THAT(result.detail, HasSubstr("may be out of operation"));
  ASSERT_FALSE(result.steps.empty());
  // The last step recorded is the attempt to enable again; its own reason carries the Busy status,
  // apart from the LinkLost that ended the write.
  const StepResult& again = result.steps.back();
  EXPECT_EQ(again.step, Step::Enable);
  EXPECT_EQ(again.outcome, Outcome::Failed);
  EXPECT_EQ(again.reason.kind, SdkErrorKind::Refused);
  EXPECT_EQ(again.reason.status, proto::Status::Busy);
}

struct PlanCase {
  const char* name;
  std::function<void(term::Config&)> set;
  bool enabled_first;  // a pass without restart has enabled it already
  Verdict verdict;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class PlanOnTerminal : public testing::TestWithParam<PlanCase> {};

TEST_P(PlanOnTerminal, SaysWhatEnableWifiWouldDoAndWritesNothing) {
  const PlanCase& c = GetParam();
  LiveTerminal terminal(c.set);
  TCZvTerm sdk;
  if (c.enabled_first) {
    PassOptions options = On(terminal.Port());
    options.restart = false;
    ASSERT_EQ(EnableWifi(sdk, kAddress, options).verdict, Verdict::Enabled);
  }
  // Snapshot taken after any preparing pass, so only what Plan itself sends is compared.
  const term::Stats before = terminal->GetStats();
  const TerminalResult result = Plan(sdk, kAddress, On(terminal.Port()));
  EXPECT_EQ(result.verdict, c.verdict) << result.detail;
  const term::Stats after = terminal->GetStats();
  for (const char* write : {"WriteOption", "SetTerminalEnabled", "RestartTerminal"})
    EXPECT_EQ(Count(after, write), Count(before, write)) << write;
}

// Stalled expects Unreachable, a terminal that never answers; RefusedARead refuses only the read
// of ZVWIFI, so Plan stops before it could judge the option.
INSTANTIATE_TEST_SUITE_P(
    Plans, PlanOnTerminal,
    testing::Values(PlanCase{"WouldEnable", {}, false, Verdict::WouldEnable},
                    PlanCase{"AlreadyEnabled", {}, true, Verdict::AlreadyEnabled},
                    PlanCase{"RefusedARead", [](term::Config& c) { c.faults.refuse = {"ReadOption:ZVWIFI"}; },
                             false, Verdict::Refused},
                    PlanCase{"Stalled", [](term::Config& c) { c.faults.stall = true; }, false,
                             Verdict::Unreachable}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zv::pass
