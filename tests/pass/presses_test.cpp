// The window's presses as zvload, the benchmarks and the pass-cost test run
// them (the window's own table drives them through the window): a whole pass
// over a scripted component, with what the view is told recorded among the
// SDK calls, so each case shows the order of the two.
#include "pass/presses.h"

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fakes/scripted_term.h"

namespace zv::pass {
namespace {

using test::Answer;
using Lines = std::vector<std::string>;

// Writes what it is told into the component's record of calls.
class RecordingView : public PressView {
 public:
  explicit RecordingView(Lines& record) : record_(record) {}
  void Next(Press press) override { record_.push_back("Next(" + std::to_string(static_cast<int>(press)) + ")"); }
  void Connecting() override { record_.push_back("Connecting"); }
  void Connected() override { record_.push_back("Connected"); }
  void NotConnected() override { record_.push_back("NotConnected"); }
  void IdentityLine(const IdentityQuery& query, const WideString&) override {
    record_.push_back(std::string("Line ") + query.column);
  }
  void Updating() override { record_.push_back("Updating"); }
  void Busy(bool busy) override { record_.push_back(busy ? "Busy" : "NotBusy"); }
  void Updated(bool updated) override { record_.push_back(updated ? "Updated" : "NotUpdated"); }
  void Restarting() override { record_.push_back("Restarting"); }
  void Restarted(bool restarted) override { record_.push_back(restarted ? "Restarted" : "NotRestarted"); }

 private:
  Lines& record_;
};

const Lines kConnect = {"Connecting", "OpenLink", "Next(1)", "Connected",
                        "ReadFirmwareVersion", "Line firmware_version", "ReadProductName", "Line product_name",
                        "ReadDeviceText", "Line device_text", "ReadVendorName", "Line manufacturer",
                        "ReadSerialNumber", "Line serial_number", "ReadLibraryVersion", "Line sdk_version"};
const Lines kWrites = {"Updating", "Busy", "SetTerminalEnabled(0)", "WriteOption(WIFI)", "WriteOption(ZVWIFI)",
                       "ReadOption(WIFI)"};

Lines Join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct PassCase {
  const char* name;
  PassEnd end;
  std::map<std::string, Answer> answers;
  std::set<std::string> read_only;
  bool done;
  Lines record;
};

void PrintTo(const PassCase& c, std::ostream* out) { *out << c.name; }

const PassCase kPasses[] = {
    {"EndsWithRestart", PassEnd::Restart, {}, {}, true,
     Join({kConnect, kWrites, {"Updated", "SetTerminalEnabled(-1)", "NotBusy", "Next(2)", "Restarting",
                               "RestartTerminal", "Restarted", "Next(0)"}})},
    {"EndsWithCloseLink", PassEnd::CloseLink, {}, {}, true,
     Join({kConnect, kWrites, {"Updated", "SetTerminalEnabled(-1)", "NotBusy", "Next(2)", "CloseLink"}})},
    {"RefusedOpenLinkEndsIt", PassEnd::Restart, {{"OpenLink", Answer::Refuse}}, {}, false,
     {"Connecting", "OpenLink", "NotConnected"}},
    // The window shows what answered and goes on.
    {"RefusedIdentityReadOnlyLosesItsLine", PassEnd::CloseLink, {{"ReadVendorName", Answer::Refuse}}, {}, true,
     [] {
       Lines record = Join({kConnect, kWrites, {"Updated", "SetTerminalEnabled(-1)", "NotBusy", "Next(2)",
                                                "CloseLink"}});
       std::erase(record, "Line manufacturer");
       return record;
     }()},
    // Shown while the terminal is still disabled; enabled, then the link closed.
    {"WifiNotReadBackFailsAndCloses", PassEnd::Restart, {}, {"WIFI"}, false,
     Join({kConnect, kWrites, {"NotUpdated", "SetTerminalEnabled(-1)", "CloseLink", "NotBusy", "Next(0)"}})},
    {"RefusedWriteFailsThoughWifiReadsOne", PassEnd::Restart, {{"WriteOption(ZVWIFI)", Answer::Refuse}}, {}, false,
     Join({kConnect, kWrites, {"NotUpdated", "SetTerminalEnabled(-1)", "CloseLink", "NotBusy", "Next(0)"}})},
    // Not tested, as in the window: the read-back decides.
    {"RefusedDisableAndEnableChangeNothing", PassEnd::CloseLink,
     {{"SetTerminalEnabled(0)", Answer::Refuse}, {"SetTerminalEnabled(-1)", Answer::Refuse}}, {}, true,
     Join({kConnect, kWrites, {"Updated", "SetTerminalEnabled(-1)", "NotBusy", "Next(2)", "CloseLink"}})},
    {"RefusedRestartIsNotDoneAndCloses", PassEnd::Restart, {{"RestartTerminal", Answer::Refuse}}, {}, false,
     Join({kConnect, kWrites, {"Updated", "SetTerminalEnabled(-1)", "NotBusy", "Next(2)", "Restarting",
                               "RestartTerminal", "NotRestarted", "CloseLink", "Next(0)"}})},
};

class WindowPass : public testing::TestWithParam<PassCase> {};

TEST_P(WindowPass, CallsAndShowsInTheWindowsOrder) {
  const PassCase& c = GetParam();
  test::ScriptedTerm term;
  term.options = {{"WIFI", "0"}, {"ZVWIFI", "0"}};
  term.read_only = c.read_only;
  for (const auto& [call, answer] : c.answers) term.script[call] = {answer};
  RecordingView view(term.calls);

  EXPECT_EQ(RunWindowPass(term, Target{u"127.0.0.1"}, c.end, view), c.done);
  EXPECT_EQ(term.calls, c.record);
  EXPECT_TRUE(term.enabled) << "the terminal is left in operation";
}

INSTANTIATE_TEST_SUITE_P(Ends, WindowPass, testing::ValuesIn(kPasses),
                         [](const auto& info) { return std::string(info.param.name); });

// A call that raises ends the press there and passes the exception on, but
// only after the busy cursor has gone and the terminal has been offered its
// operation back; one that raises before the disable leaves it alone.
TEST(UpdatePress, ARaisingCallEndsItWithTheTerminalOfferedItsOperationBack) {
  struct Case {
    const char* raising;
    Lines record;
  };
  const Case cases[] = {
      {"WriteOption(WIFI)",
       {"Updating", "Busy", "SetTerminalEnabled(0)", "WriteOption(WIFI)", "NotBusy", "SetTerminalEnabled(-1)"}},
      {"SetTerminalEnabled(0)", {"Updating", "Busy", "SetTerminalEnabled(0)", "NotBusy", "SetTerminalEnabled(-1)"}},
      // The press's own enable raising is not sent a second time.
      {"SetTerminalEnabled(-1)", Join({kWrites, {"Updated", "SetTerminalEnabled(-1)", "NotBusy"}})},
  };
  for (const Case& c : cases) {
    test::ScriptedTerm term;
    term.needs_link = false;
    term.options = {{"WIFI", "0"}, {"ZVWIFI", "0"}};
    term.script[c.raising] = {Answer::Raise};
    RecordingView view(term.calls);
    EXPECT_THROW(UpdatePress(term, view), std::exception) << c.raising;
    EXPECT_EQ(term.calls, c.record) << c.raising;
  }
}

}  // namespace
}  // namespace zv::pass
