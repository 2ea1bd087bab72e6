// Results an administrator can trust: across retries a terminal is
// "enabled" or "already enabled" only when it was really written and
// restarted; a write that did not finish is "partly written" with the
// values read back; and the reasons the SDK's words hide (another machine
// number, an answer after the limit, an identity not read) are results of
// their own. In-process reference terminals on 127.66.20-22.x.
#include "fleet/fleet.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "report_reader.h"
#include "terminal/terminal.h"

namespace zv::fleet {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

struct FleetRun {
  int status = -1;
  std::string out, err;
};

FleetRun Fleet(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  FleetRun run;
  run.status = RunFleet(args, Console{out, err, false, nullptr, {}, nullptr, {}});
  run.out = out.str();
  run.err = err.str();
  return run;
}

std::string TempPath(const std::string& name) { return (std::filesystem::path(::testing::TempDir()) / name).string(); }

// A terminal whose options live in `state`, so a terminal started again on
// the same address (with other faults, as one mended between runs) keeps
// what was written to it.
std::unique_ptr<term::Terminal> StartTerminal(const std::string& address, const std::filesystem::path& state,
                                              term::Faults faults = {}, std::uint32_t machine = 1) {
  term::Config config;
  config.listen = {{address, 4370}};
  config.restart_ms = 0;
  config.state_file = state;
  config.machine = machine;
  config.faults = std::move(faults);
  auto terminal = std::make_unique<term::Terminal>(config);
  terminal->Start();
  return terminal;
}

std::map<std::string, std::string> OnlyRow(const std::string& report) {
  const auto rows = test::ReadCsv(test::ReadFile(report));
  EXPECT_EQ(rows.size(), 1u);
  return rows.empty() ? std::map<std::string, std::string>{} : rows[0];
}

// Requests on one link: the handshake, five identity reads, two option
// reads, the disable, "WIFI" written as the tenth, "ZVWIFI" the eleventh.
constexpr int kWriteZvWifiRequest = 11;

struct RetryCase {
  std::string name;
  term::Faults faults;  // the first run and the first retry; the second retry meets a mended terminal
  std::string first;    // the first run's result and step
  std::string retried;  // the first retry's: the fault is still there
};

TEST(FleetTrust, ARetryNeverCallsATerminalEnabledThatWasNotWrittenAndRestarted) {
  term::Faults refuses_restart;
  refuses_restart.refuse = {"RestartTerminal"};
  term::Faults garbles_zvwifi;
  garbles_zvwifi.garble_at = kWriteZvWifiRequest;
  term::Faults refuses_zvwifi;
  refuses_zvwifi.refuse = {"WriteOption:ZVWIFI"};
  const RetryCase cases[] = {
      {"refused restart", refuses_restart, "refused at restart", "refused at restart"},
      // The write is carried out and its reply garbled: both read "1"
      // afterwards, never restarted.
      {"garbled ZVWIFI reply", garbles_zvwifi, "partly written at write ZVWIFI", "failed at write ZVWIFI"},
      {"partial write", refuses_zvwifi, "partly written at write ZVWIFI", "partly written at write ZVWIFI"},
  };
  int host = 1;
  for (const RetryCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string address = "127.66.20." + std::to_string(host++);
    const std::filesystem::path state = TempPath("zvfleet-trust-" + std::to_string(host) + ".state");
    std::filesystem::remove(state);
    const std::string report = TempPath("zvfleet-trust-" + std::to_string(host) + ".csv");
    auto terminal = StartTerminal(address, state, c.faults);

    const FleetRun first = Fleet({"enable-wifi", address, "--report", report});
    EXPECT_EQ(first.status, 1) << first.out << first.err;
    auto row = OnlyRow(report);
    EXPECT_EQ(row["result"] + " at " + row["step"], c.first);
    EXPECT_EQ(row["left_disabled"], "false");
    EXPECT_TRUE(terminal->Enabled());
    EXPECT_EQ(terminal->GetStats().restarts, 0u);
    if (row["result"] == "partly written") {
      EXPECT_EQ(row["wifi"] + row["zvwifi"], "00") << "the values before";
      EXPECT_EQ(row["wifi_after"], "1");
      EXPECT_EQ(row["zvwifi_after"], *terminal->Option("ZVWIFI"));
    }

    const FleetRun retried = Fleet({"enable-wifi", "--retry", report, "--report", report});
    EXPECT_EQ(retried.status, 1) << retried.out << retried.err;
    row = OnlyRow(report);
    EXPECT_EQ(row["result"] + " at " + row["step"], c.retried);
    EXPECT_EQ(terminal->GetStats().restarts, 0u);

    // Mended: now it is written and restarted, and only now "enabled".
    terminal.reset();  // its state lock with it
    terminal = StartTerminal(address, state);
    const FleetRun mended = Fleet({"enable-wifi", "--retry", report, "--report", report});
    EXPECT_EQ(mended.status, 0) << mended.out << mended.err;
    row = OnlyRow(report);
    EXPECT_EQ(row["result"], "enabled");
    EXPECT_EQ(row["back_after_restart"], "true");
    EXPECT_EQ(terminal->GetStats().restarts, 1u);
    EXPECT_EQ(Fleet({"enable-wifi", "--retry", report}).out, "zvfleet: nothing to retry: every terminal of " + report +
                                                                  " is enabled or already enabled\n");
    terminal->Stop();
    std::filesystem::remove(state);
    std::filesystem::remove(report);
  }
}

struct CategoryCase {
  std::string name;
  term::Faults faults;
  std::uint32_t machine;
  std::vector<std::string> args;  // after the command and the address
  std::string command;
  std::string line;  // regex of the output line
};

TEST(FleetTrust, EachReasonHasAResultOfItsOwn) {
  term::Faults late;
  late.delay_ms = 300;
  term::Faults stalled;
  stalled.stall = true;
  term::Faults no_serial;
  no_serial.refuse = {"ReadSerialNumber"};
  const CategoryCase cases[] = {
      {"another machine number", {}, 7, {}, "plan",
       "127.66.21.1 +wrong machine number +at identity: the terminal answers to another machine number than 1.*--machine"},
      {"the same, with --machine", {}, 7, {"--machine", "7"}, "plan", "127.66.21.2 +would enable.*"},
      {"answers after the connect limit", late, 1, {"--connect-timeout", "0.2"}, "info",
       "127.66.21.3 +slow +at connect: no answer within the connect limit of 200 ms, but a second try.*--connect-timeout"},
      {"answers after the reply limit", late, 1, {"--reply-timeout", "0.2", "--connect-timeout", "1"}, "plan",
       "127.66.21.4 +slow +at identity: no reply within the reply limit of 200 ms.*--reply-timeout"},
      {"never answers", stalled, 1, {"--connect-timeout", "0.2"}, "info",
       "127.66.21.5 +unreachable +no answer within the connect limit"},
      {"an identity read refused", no_serial, 1, {}, "info",
       "127.66.21.6 +refused +at identity: the identity could not be read: ReadSerialNumber: refused by the terminal.*"},
  };
  int host = 1;
  for (const CategoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string address = "127.66.21." + std::to_string(host++);
    const std::filesystem::path state = TempPath("zvfleet-category-" + std::to_string(host) + ".state");
    std::filesystem::remove(state);
    auto terminal = StartTerminal(address, state, c.faults, c.machine);
    std::vector<std::string> args = {c.command, address};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const FleetRun run = Fleet(args);
    std::istringstream lines(run.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_THAT(line, MatchesRegex(c.line)) << run.err;
    EXPECT_EQ(run.status, c.line.find("would enable") != std::string::npos ? 0 : 1);
    terminal->Stop();
    std::filesystem::remove(state);
  }
}

TEST(FleetTrust, ATargetFileLineCarriesItsOwnPortAndMachine) {
  const std::filesystem::path state = TempPath("zvfleet-line.state");
  std::filesystem::remove(state);
  term::Config config;
  config.listen = {{"127.66.22.1", 4371}};
  config.restart_ms = 0;
  config.machine = 3;
  term::Terminal terminal(config);
  terminal.Start();
  const std::string list = TempPath("zvfleet-lines.txt");
  std::ofstream(list) << "127.66.22.1  --port 4371 --machine 3   # its own\n127.66.22.2-127.66.22.3\n";
  const FleetRun run = Fleet({"info", std::string("@").append(list), "--exclude", "127.66.22.3",
                              "--connect-timeout", "0.5"});
  EXPECT_THAT(run.out, HasSubstr("127.66.22.1     read\n")) << run.err;
  EXPECT_THAT(run.out, HasSubstr("127.66.22.2     unreachable"));
  EXPECT_THAT(run.out, Not(HasSubstr("127.66.22.3")));
  EXPECT_THAT(run.out, HasSubstr("2 terminals in "));
  std::filesystem::remove(list);
}

// Nothing listens on 127.66.23.x: every terminal fails at once, so the
// count of those started is exact with one job.
TEST(FleetTrust, MaxFailStartsNoNewTerminalAndEveryReportIsWritten) {
  const std::string csv = TempPath("zvfleet-maxfail.csv"), json = TempPath("zvfleet-maxfail.json");
  std::ofstream(csv) << "an earlier report\n";
  const FleetRun run = Fleet({"plan", "127.66.23.1-127.66.23.20", "--max-fail", "3", "--jobs", "1", "--report", csv,
                              "--report", json});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr("20 terminals in "));
  EXPECT_THAT(run.out, HasSubstr(": 3 unreachable, 17 skipped"));
  const auto rows = test::ReadCsv(test::ReadFile(csv));
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(rows[3].at("detail"), "not started: --max-fail: 3 terminals had failed");
  EXPECT_THAT(test::ReadFile(json), HasSubstr("\"skipped\": 17"));
  for (const auto& entry : std::filesystem::directory_iterator(::testing::TempDir())) {
    EXPECT_EQ(entry.path().filename().string().find(".zvfleet-maxfail"), std::string::npos) << "a temporary file left";
  }
  std::filesystem::remove(csv);
  std::filesystem::remove(json);
}

}  // namespace
}  // namespace zv::fleet
