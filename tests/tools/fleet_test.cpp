// zvfleet as a whole, in-process, against reference terminals on loopback
// addresses of this test's own (127.66.x.y, the tool's port 4370).
#include "tools/zvfleet/fleet.h"

#include <filesystem>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "terminal/terminal.h"
#include "tests/tools/report_reader.h"

namespace zv::fleet {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// The exit status and everything RunFleet wrote to its two streams during one in-process run.
struct FleetRun {
  int status = -1;
  std::string out, err;

  // The output line of one terminal ("ADDRESS  RESULT ...").
  std::string Line(const std::string& address) const {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(address + " ", 0) == 0) return line;
    }
    // A missing line yields text that no expected pattern matches, so the failure message shows
    // which address had no line.
    return "(no line for " + address + ")";
  }
};

// live and stop go straight into the Console. A null stop pointer is passed as it is.
FleetRun Fleet(const std::vector<std::string>& args, bool live = false,
          const std::atomic<bool>* stop = nullptr) {
  std::ostringstream out, err;
  FleetRun run;
  run.status = RunFleet(args, Console{out, err, live, stop});
  run.out = out.str();
  run.err = err.str();
  return run;
}

std::unique_ptr<term::Terminal> StartTerminal(const std::string& first, const std::string& last = "",
                                              term::Faults faults = {}) {
  term::Config config;
  // The configured listen list is cleared first, so the terminal answers only on the addresses
  // built here.
  config.listen.clear();
  for (int host = std::stoi(first.substr(first.rfind('.') + 1)),
           end = last.empty() ? host : std::stoi(last.substr(last.rfind('.') + 1));
       host <= end; ++host) {
    config.listen.push_back({first.substr(0, first.rfind('.') + 1) + std::to_string(host), 4370});
  }
  config.restart_ms = 0;
  config.faults = std::move(faults);
  auto terminal = std::make_unique<term::Terminal>(config);
  terminal->Start();
  return terminal;
}

std::uint64_t Calls(const term::Terminal& terminal, const std::string& operation) {
  const term::Stats stats = terminal.GetStats();
  auto entry = stats.per_operation.find(operation);
  // An operation that was never called counts as 0.
  return entry == stats.per_operation.end() ? 0 : entry->second;
}

std::string TempPath(const std::string& name) {
  return (std::filesystem::path(::testing::TempDir()) / name).string();
}

// "@FILE". Appended, not "@" + path: GCC 12 warns (-Wrestrict) wrongly on
// a literal added to a temporary string.
std::string ListFileWord(const std::string& path) { return std::string("@").append(path); }

// Requests on one link: the handshake, five identity reads, two option reads,
// the disable, then the write of "WIFI" as the tenth.
constexpr int kWriteWifiRequest = 10;

TEST(Fleet, AMixedSiteGivesEachTerminalItsOwnResult) {
  auto healthy_a = StartTerminal("127.66.1.1");
  auto healthy_b = StartTerminal("127.66.1.2");
  term::Faults read_only;
  read_only.read_only = {"WIFI"};
  auto locked = StartTerminal("127.66.1.3", "", read_only);
  term::Faults stall_mid;
  stall_mid.stall_at = kWriteWifiRequest;
  auto stalls_at_write = StartTerminal("127.66.1.4", "", stall_mid);
  term::Faults stall;
  stall.stall = true;
  auto silent = StartTerminal("127.66.1.5", "", stall);
  // 127.66.1.6: nothing listens.
  const std::string report = TempPath("zvfleet-mixed.json");

  // Six addresses: two healthy, one that refuses the WIFI write, one that stalls at that write,
  // one silent, and one where nothing listens.
  const FleetRun run = Fleet({"enable-wifi", "127.66.1.1-127.66.1.6", "--report", report});

  // Exit status 1 stands for a run in which some terminals did not succeed.
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_THAT(run.Line("127.66.1.1"), MatchesRegex("127.66.1.1 +enabled"));
  EXPECT_THAT(run.Line("127.66.1.2"), MatchesRegex("127.66.1.2 +enabled"));
  EXPECT_THAT(run.Line("127.66.1.3"), MatchesRegex("127.66.1.3 +refused +at write WIFI: refused by the terminal"));
  EXPECT_THAT(run.Line("127.66.1.4"), MatchesRegex("127.66.1.4 +failed +at write WIFI: the link was lost.*"));
  EXPECT_THAT(run.Line("127.66.1.5"), MatchesRegex("127.66.1.5 +unreachable +no answer within the connect limit"));
  EXPECT_THAT(run.Line("127.66.1.6"), MatchesRegex("127.66.1.6 +unreachable +no terminal answers there.*"));
  EXPECT_THAT(run.out, HasSubstr("6 terminals in "));
  EXPECT_THAT(run.out, HasSubstr(": 2 enabled, 1 refused, 2 unreachable, 1 failed"));

  for (auto* terminal : {healthy_a.get(), healthy_b.get()}) {
    EXPECT_EQ(terminal->Option("WIFI"), "1");
    EXPECT_EQ(terminal->Option("ZVWIFI"), "1");
    // The default pass restarts each enabled terminal exactly once.
    EXPECT_EQ(terminal->GetStats().restarts, 1u);
  }
  EXPECT_NE(locked->Option("WIFI"), "1");
  // Never left out of operation: the refused one on its own link, the
  // stalled one on a new link after the old one went silent.
  EXPECT_TRUE(locked->Enabled());
  EXPECT_TRUE(stalls_at_write->Enabled());
  // The refusal comes before the restart step, so the locked terminal is never restarted.
  EXPECT_EQ(Calls(*locked, "RestartTerminal"), 0u);

  const test::JsonReport parsed = test::ReadJson(test::ReadFile(report));
  ASSERT_EQ(parsed.terminals.size(), 6u);
  // Report rows follow address order. Both kinds of unreachable terminal fail at the connect step.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"enabled", ""},  {"enabled", ""},         {"refused", "write WIFI"},
      {"failed", "write WIFI"}, {"unreachable", "connect"}, {"unreachable", "connect"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& row = parsed.terminals[i];
    EXPECT_EQ(row.at("address"), "127.66.1." + std::to_string(i + 1));
    EXPECT_EQ(row.at("result"), expected[i].first) << i;
    EXPECT_EQ(row.at("step"), expected[i].second) << i;
    EXPECT_EQ(row.at("left_disabled"), "false") << i;
  }
  EXPECT_EQ(parsed.terminals[0].at("serial_number"), "ZV0000000001");
  EXPECT_EQ(parsed.terminals[0].at("wifi_after"), "1");
  std::filesystem::remove(report);
}

TEST(Fleet, ASecondRunFindsTheTerminalsAlreadyEnabledAndChangesNothing) {
  auto site = StartTerminal("127.66.2.1", "127.66.2.3");
  // One terminal process stands for three: the first pass enables its
  // shared options, so the other two already read "1" in the first run.
  const FleetRun first = Fleet({"enable-wifi", "127.66.2.1", "--jobs", "1", "--no-restart"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_THAT(first.Line("127.66.2.1"), MatchesRegex("127.66.2.1 +enabled"));
  const std::uint64_t writes = Calls(*site, "WriteOption");
  const std::uint64_t enables = Calls(*site, "SetTerminalEnabled");

  const std::string report = TempPath("zvfleet-second.csv");
  // All three addresses reach the same terminal, so each one already reads both options as "1".
  const FleetRun second = Fleet({"enable-wifi", "127.66.2.1-127.66.2.3", "--report", report});
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  for (const std::string address : {"127.66.2.1", "127.66.2.2", "127.66.2.3"}) {
    EXPECT_THAT(second.Line(address), MatchesRegex(address + " +already enabled"));
  }
  EXPECT_THAT(second.out, HasSubstr(": 3 already enabled\n"));
  // Unchanged call counts prove the second run wrote nothing and did not disable or enable
  // anything.
  EXPECT_EQ(Calls(*site, "WriteOption"), writes);
  EXPECT_EQ(Calls(*site, "SetTerminalEnabled"), enables);
  EXPECT_EQ(Calls(*site, "RestartTerminal"), 0u);

  const auto rows = test::ReadCsv(test::ReadFile(report));
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.at("result"), "already enabled");
    EXPECT_EQ(row.at("wifi"), "1");
    // Nothing is written for an already enabled terminal, so there is no value after the write.
    EXPECT_EQ(row.at("wifi_after"), "");
    EXPECT_EQ(row.at("product_name"), "QMB410");
  }
  std::filesystem::remove(report);
}

struct BadArguments {
  std::vector<std::string> args;
  std::string error;
};

TEST(Fleet, BadArgumentsExitWithTwoAndContactNobody) {
  auto site = StartTerminal("127.66.3.1");
  // The subcommand-less case expects an empty substring, which every error text contains, so only
  // its exit status is checked.
  const BadArguments cases[] = {
      {{"enable-wifi", "127.66.3.1", "127.66.3.x"}, "\"127.66.3.x\" is not an IPv4 address"},
      {{"enable-wifi", "127.66.3.1", "127.66.3.9-127.66.3.2"}, "ends before it starts"},
      {{"enable-wifi", "127.66.3.1", ListFileWord(TempPath("no-such-list.txt"))}, "cannot read target file"},
      {{"enable-wifi", "127.66.3.1", "--report", TempPath("site.txt")}, "must end in .csv or .json"},
      {{"enable-wifi", "127.66.3.1", "--report", TempPath("no-such-folder/site.csv")}, "cannot write the report"},
      {{"enable-wifi", "127.66.3.1", "--jobs", "0"}, "--jobs"},
      {{"enable-wifi"}, "TARGET is required"},
      {{"enable-wifi", "127.66.3.1", "--restart"}, "--restart"},
      {{"127.66.3.1"}, ""},
      {{}, "A subcommand is required"},
  };
  for (const BadArguments& c : cases) {
    const FleetRun run = Fleet(c.args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.error));
  }
  // No connection at all shows every argument error was caught before any terminal was contacted.
  EXPECT_EQ(site->GetStats().connections, 0u);
}

TEST(Fleet, InfoShowsTheIdentityAndTheOptionsAndWritesNothing) {
  auto site = StartTerminal("127.66.4.1");
  const FleetRun run = Fleet({"info", "127.66.4.1", "127.66.4.2"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr("127.66.4.1      read\n"
                                 "  Firmware Version: ZV-FW 4.2.7\n"
                                 "  Product Name: QMB410\n"
                                 "  Product Name: Mirvex4 attendance terminal\n"
                                 "  Manufacturer: Zelvora\n"
                                 "  Serial Numner: ZV0000000001\n"
                                 "  SDK Version: 1.0.0\n"
                                 "  WIFI: "));
  EXPECT_THAT(run.Line("127.66.4.2"), MatchesRegex("127.66.4.2 +unreachable.*"));
  EXPECT_EQ(Calls(*site, "WriteOption"), 0u);
  EXPECT_EQ(Calls(*site, "SetTerminalEnabled"), 0u);
}

TEST(Fleet, HelpExplainsTargetsResultsAndExitStatus) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"enable-wifi", "--help"}}) {
    const FleetRun run = Fleet(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, HasSubstr("TARGET is one of"));
    EXPECT_THAT(run.out, HasSubstr("already enabled"));
    EXPECT_THAT(run.out, HasSubstr("Exit status: 0"));
  }
}

TEST(Fleet, AnInterruptedRunStartsNoFurtherTerminal) {
  auto site = StartTerminal("127.66.5.1", "127.66.5.4");
  // The stop flag is set before the run begins, so all four terminals are skipped and none is
  // connected.
  const std::atomic<bool> stop{true};
  const FleetRun run = Fleet({"enable-wifi", "127.66.5.1-127.66.5.4"}, false, &stop);
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr(": 4 skipped"));
  EXPECT_EQ(site->GetStats().connections, 0u);
}

TEST(Fleet, OnAConsoleSuccessesAreCountedOnTheProgressLineAndProblemsListed) {
  auto site = StartTerminal("127.66.6.1", "127.66.6.2");
  const FleetRun run = Fleet({"enable-wifi", "127.66.6.1-127.66.6.3", "--no-restart"}, true);
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr("\rdone "));
  EXPECT_THAT(run.out, HasSubstr("127.66.6.3      unreachable"));
  EXPECT_EQ(run.out.find("127.66.6.1 "), std::string::npos);
  // The text after the last carriage return is the final state of the progress line: the summary.
  EXPECT_THAT(run.out.substr(run.out.rfind('\r') + 1), StartsWith("3 terminals in "));
}

}  // namespace
}  // namespace zv::fleet
