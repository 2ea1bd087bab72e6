// The real window, the real SDK component and a reference terminal in this
// process, each test on its own loopback address: the button pressed as a
// technician presses it, every dialog answered with OK.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <thread>

#include "harness.h"

namespace zv::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

std::string Address(int host) { return "127.0.4." + std::to_string(host); }

const std::wstring kSuccess = L"Update Zelvora Firmware Success.";
const std::wstring kFailed = L"Update Zelvora Firmware Failed.";

std::vector<std::wstring> Tail(const std::vector<std::wstring>& lines, size_t count) {
  if (lines.size() <= count) return lines;
  return {lines.end() - static_cast<std::ptrdiff_t>(count), lines.end()};
}

std::uint64_t Count(const term::Terminal& terminal, const std::string& operation) {
  const auto counts = terminal.GetStats().per_operation;
  const auto it = counts.find(operation);
  return it == counts.end() ? 0 : it->second;
}

class WorkflowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!AppProcess::ProgramBuilt()) GTEST_SKIP() << "ZVUpdate.exe is not built next to this test";
  }

  // The address goes in before anything is pressed.
  void Launch(const std::string& address) {
    app_ = std::make_unique<AppProcess>();
    ASSERT_TRUE(Window().SetAddress(Wide(address)));
    ASSERT_EQ(Window().Address(), Wide(address));
  }

  uidrive::MainWindow& Window() { return app_->Window(); }

  // One press, run to its end, its waits held to the SDK's limits.
  uidrive::PressOutcome Press(const std::function<void(const Dialog&)>& on_dialog = {}) {
    const std::wstring step = Window().Caption();
    uidrive::PressOutcome outcome = Window().Press(kGiveUp, on_dialog);
    EXPECT_FALSE(outcome.refused);
    EXPECT_TRUE(outcome.settled) << "the " << Narrow(step) << " step did not end";
    EXPECT_LE(outcome.LongestBusy(), LongestWaitAllowed(step)) << "in the " << Narrow(step) << " step";
    return outcome;
  }

  std::vector<std::wstring> Log() { return Window().LogLines().value_or(std::vector<std::wstring>{L"<no answer>"}); }

  void CloseAndExpectCleanExit() {
    EXPECT_EQ(app_->Close(), std::optional<DWORD>(0));
  }

  std::unique_ptr<AppProcess> app_;
};

TEST_F(WorkflowTest, FullPassSwitchesWifiOnRestartsAndConnectsAgainWithoutCloseLink) {
  const std::string address = Address(1);
  auto terminal = StartTerminal(address);
  Launch(address);

  EXPECT_THAT(Press().dialogs, IsEmpty());
  EXPECT_EQ(Window().Caption(), L"Update");
  EXPECT_THAT(Log(), ElementsAreArray(ConnectLines(address)));

  // The outcome dialog comes while the terminal is still out of operation.
  std::optional<bool> enabled_during_dialog;
  const auto update = Press([&](const Dialog&) { enabled_during_dialog = terminal->Enabled(); });
  EXPECT_THAT(update.dialogs, ElementsAre(Dialog{DialogKind::Information, kSuccess}));
  EXPECT_EQ(enabled_during_dialog, std::optional<bool>(false));
  EXPECT_TRUE(terminal->Enabled());
  EXPECT_EQ(terminal->Option("WIFI"), std::optional<std::string>("1"));
  EXPECT_EQ(terminal->Option("ZVWIFI"), std::optional<std::string>("1"));
  EXPECT_EQ(Window().Caption(), L"Restart");
  EXPECT_THAT(Tail(Log(), 4), ElementsAre(L"Updating...", kSuccess, L"", L"Please restart terminal"));

  EXPECT_THAT(Press().dialogs, IsEmpty());
  EXPECT_EQ(Window().Caption(), L"Connect");
  EXPECT_THAT(Tail(Log(), 2), ElementsAre(L"Terminal is restarting...", L"***** Completed *****"));
  ASSERT_TRUE(WaitFor(milliseconds{5000}, [&] { return terminal->GetStats().restarts == 1; }));

  // A new pass on the same component: the log starts afresh, and the old
  // link is not closed first (the restart ended it at the terminal).
  EXPECT_THAT(Press().dialogs, IsEmpty());
  EXPECT_THAT(Log(), ElementsAreArray(ConnectLines(address)));
  EXPECT_EQ(Window().Caption(), L"Update");
  EXPECT_EQ(Count(*terminal, "CloseLink"), 0u);
  EXPECT_EQ(terminal->GetStats().connections, 2u);
  CloseAndExpectCleanExit();
}

// Polls, from a thread of its own, whether the system deems the window not
// responding, as it does when the window's thread has not looked at its
// queue for five seconds.
class HungWatch {
 public:
  explicit HungWatch(HWND window) : window_(window), thread_([this] { Watch(); }) {}
  ~HungWatch() {
    stop_ = true;
    thread_.join();
  }
  HungWatch(const HungWatch&) = delete;
  HungWatch& operator=(const HungWatch&) = delete;
  int Checks() const { return checks_; }
  int Hung() const { return hung_; }

 private:
  void Watch() {
    while (!stop_) {
      if (IsHungAppWindow(window_)) ++hung_;
      ++checks_;
      Sleep(100);
    }
  }
  HWND window_;
  std::atomic<bool> stop_{false};
  std::atomic<int> checks_{0}, hung_{0};
  std::thread thread_;
};

// Every reply late: a step's calls together block the window's thread far
// longer than the five seconds after which the system deems a window not
// responding, yet the window answers the system throughout and the pass ends
// as usual. (Each reply is late by less than the open limit, which holds the
// handshake too.)
TEST_F(WorkflowTest, ASlowTerminalNeverMakesTheWindowLookHung) {
  const std::string address = Address(50);
  term::Faults slow;
  slow.delay_ms = 2000;
  auto terminal = StartTerminal(address, slow);
  Launch(address);
  HungWatch watch(Window().Handle());
  constexpr milliseconds kSlowStep{60000};

  const uidrive::PressOutcome connect = Window().Press(kSlowStep);
  EXPECT_TRUE(connect.settled);
  EXPECT_GT(connect.TotalBusy(), milliseconds{5 * 2000}) << "the terminal was not slow";
  EXPECT_THAT(Log(), ElementsAreArray(ConnectLines(address)));

  const uidrive::PressOutcome update = Window().Press(kSlowStep);
  EXPECT_TRUE(update.settled);
  EXPECT_THAT(update.dialogs, ElementsAre(Dialog{DialogKind::Information, kSuccess}));
  EXPECT_EQ(Window().Caption(), L"Restart");
  EXPECT_EQ(terminal->Option("WIFI"), std::optional<std::string>("1"));

  EXPECT_EQ(watch.Hung(), 0) << "of " << watch.Checks() << " checks, every 100 ms";
  CloseAndExpectCleanExit();
}

// A pass that ends in a failure the technician is told about.
struct FailedPass {
  const char* name;
  int host;
  bool listening;
  term::Faults faults;
  int presses;
  std::vector<Dialog> dialogs;  // "@" stands for the address
  std::vector<std::wstring> log_tail;
  bool whole_log;  // log_tail is the whole log
  std::optional<std::string> wifi, zvwifi;
  std::map<std::string, std::uint64_t> operations;  // counted by the terminal
  milliseconds shortest_wait{0};  // a stall must really have been waited out
};

std::wstring WithAddress(std::wstring text, const std::string& address) {
  if (const size_t at = text.find(L'@'); at != std::wstring::npos) text.replace(at, 1, Wide(address));
  return text;
}

const FailedPass kFailedPasses[] = {
    {"VerificationFailsOnReadOnlyWifi", 10, true, ReadOnly("WIFI"), 2,
     {{DialogKind::Information, kFailed}}, {L"Updating...", kFailed}, false, "0", "1",
     {{"WriteOption", 2}, {"ReadOption", 1}, {"CloseLink", 1}}},
    {"RefusedZvwifiWriteFailsThoughWifiReadsOne", 11, true, ReadOnly("ZVWIFI"), 2,
     {{DialogKind::Information, kFailed}}, {L"Updating...", kFailed}, false, "1", "0",
     {{"WriteOption", 2}, {"ReadOption", 1}, {"CloseLink", 1}}},
    {"RefusedRestartIsNotCompleted", 12, true, Refusing("RestartTerminal"), 3,
     {{DialogKind::Information, kSuccess}}, {L"Terminal is restarting...", L"Terminal restart failed."},
     false, "1", "1", {{"RestartTerminal", 1}, {"CloseLink", 1}}},
    {"StalledWriteEndsInTheFailurePath", 13, true, StallAt(8), 2,
     {{DialogKind::Information, kFailed}}, {L"Updating...", kFailed}, false, "0", "0",
     {{"SetTerminalEnabled", 1}}, kCallLimit - milliseconds{500}},
    {"StalledHandshakeIsUnableToConnect", 14, true, StallAt(1), 1,
     {{DialogKind::Error, L"Unable to connect to @"}}, {}, true, "0", "0", {},
     kOpenLimit - milliseconds{500}},
    {"NothingListeningIsUnableToConnect", 15, false, term::Faults(), 1,
     {{DialogKind::Error, L"Unable to connect to @"}}, {}, true, {}, {}, {}},
};

// A case prints as its name, not as bytes.
void PrintTo(const FailedPass& pass, std::ostream* out) { *out << pass.name; }

class FailedPassTest : public WorkflowTest, public ::testing::WithParamInterface<FailedPass> {};

TEST_P(FailedPassTest, TellsTheTechnicianAndReturnsToConnect) {
  const FailedPass& pass = GetParam();
  const std::string address = Address(pass.host);
  std::unique_ptr<term::Terminal> terminal;
  if (pass.listening) terminal = StartTerminal(address, pass.faults);
  Launch(address);

  std::vector<Dialog> dialogs;
  milliseconds longest{0};
  for (int press = 0; press < pass.presses; ++press) {
    const auto outcome = Press();
    dialogs.insert(dialogs.end(), outcome.dialogs.begin(), outcome.dialogs.end());
    longest = std::max(longest, outcome.LongestBusy());
  }
  std::vector<Dialog> expected = pass.dialogs;
  for (Dialog& dialog : expected) dialog.text = WithAddress(dialog.text, address);
  EXPECT_THAT(dialogs, ElementsAreArray(expected));
  const std::vector<std::wstring> log = Log();
  EXPECT_THAT(pass.whole_log ? log : Tail(log, pass.log_tail.size()), ElementsAreArray(pass.log_tail));
  EXPECT_EQ(Window().Caption(), L"Connect");
  EXPECT_GE(longest, pass.shortest_wait);
  if (terminal) {
    EXPECT_EQ(terminal->Option("WIFI"), pass.wifi);
    EXPECT_EQ(terminal->Option("ZVWIFI"), pass.zvwifi);
    for (const auto& [operation, count] : pass.operations)
      EXPECT_EQ(Count(*terminal, operation), count) << operation;
    // Where the link held, the terminal is back in operation.
    if (pass.faults.stall_at == 0) {
      EXPECT_TRUE(terminal->Enabled());
    }
  }
  CloseAndExpectCleanExit();
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedPassTest, ::testing::ValuesIn(kFailedPasses),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkflowTest, GarbledReplyGoesToTheErrorReportAndTheNextConnectWorks) {
  const std::string address = Address(20);
  // Request 8 is the write of "WIFI": the reply is garbled after the write.
  auto terminal = StartTerminal(address, GarbleAt(8));
  Launch(address);
  Press();

  EXPECT_THAT(Press().dialogs,
              ElementsAre(Dialog{DialogKind::ErrorReport, L"The terminal sent an invalid reply."}));
  EXPECT_EQ(Window().Caption(), L"Update");
  EXPECT_EQ(Log().back(), L"Updating...");
  EXPECT_EQ(terminal->Option("WIFI"), std::optional<std::string>("1"));
  EXPECT_EQ(terminal->Option("ZVWIFI"), std::optional<std::string>("0"));

  // The component dropped the link that broke the protocol: the Update that
  // survived has nothing to talk to and says so.
  EXPECT_THAT(Press().dialogs, ElementsAre(Dialog{DialogKind::Information, kFailed}));
  EXPECT_EQ(Window().Caption(), L"Connect");

  EXPECT_THAT(Press().dialogs, IsEmpty());
  EXPECT_THAT(Log(), ElementsAreArray(ConnectLines(address)));
  EXPECT_EQ(Window().Caption(), L"Update");
  CloseAndExpectCleanExit();
}

// An empty address blocks a press in any state and changes nothing.
class EmptyAddressTest : public WorkflowTest, public ::testing::WithParamInterface<int> {};

TEST_P(EmptyAddressTest, OnlyShowsTheBlankAddressError) {
  const int presses_before = GetParam();
  const std::string address = Address(30 + presses_before);
  auto terminal = StartTerminal(address);
  Launch(address);
  for (int press = 0; press < presses_before; ++press) Press();
  ASSERT_TRUE(WaitFor(milliseconds{5000}, [&] { return terminal->GetStats().restarts == (presses_before > 2 ? 1u : 0u); }));
  const std::wstring caption = Window().Caption();
  const std::vector<std::wstring> log = Log();
  const term::Stats before = terminal->GetStats();

  Window().ClearAddress();
  ASSERT_EQ(Window().Address(), L"");
  EXPECT_THAT(Press().dialogs, ElementsAre(Dialog{DialogKind::Error, L"IP cannot be blank! "}));
  EXPECT_EQ(Window().Caption(), caption);
  EXPECT_EQ(Log(), log);
  const term::Stats after = terminal->GetStats();
  EXPECT_EQ(after.requests, before.requests);
  EXPECT_EQ(after.connections, before.connections);
  CloseAndExpectCleanExit();
}

// After Connect (Update), after Update (Restart), after a whole pass (Connect
// again, with a full log that must not be emptied).
std::string StateName(const ::testing::TestParamInfo<int>& info) {
  static const char* const kAfter[] = {"AfterConnect", "AfterUpdate", "AfterWholePass"};
  return kAfter[info.param - 1];
}

INSTANTIATE_TEST_SUITE_P(States, EmptyAddressTest, ::testing::Values(1, 2, 3), StateName);

TEST_F(WorkflowTest, ChangedAddressDoesNotRedirectUpdateOrRestart) {
  const std::string connected = Address(40), typed_later = Address(41);
  auto first = StartTerminal(connected);
  auto second = StartTerminal(typed_later);
  Launch(connected);
  Press();

  ASSERT_TRUE(Window().SetAddress(Wide(typed_later)));
  EXPECT_THAT(Press().dialogs, ElementsAre(Dialog{DialogKind::Information, kSuccess}));
  EXPECT_THAT(Press().dialogs, IsEmpty());
  EXPECT_EQ(Log().front(), L"Connected to " + Wide(connected));
  EXPECT_EQ(first->Option("WIFI"), std::optional<std::string>("1"));
  EXPECT_TRUE(WaitFor(milliseconds{5000}, [&] { return first->GetStats().restarts == 1; }));
  EXPECT_EQ(second->GetStats().connections, 0u);
  EXPECT_EQ(second->Option("WIFI"), std::optional<std::string>("0"));
  CloseAndExpectCleanExit();
}

}  // namespace
}  // namespace zv::e2e
