// zvfleet as a whole, in-process, against reference terminals on loopback
// addresses of this test's own (127.66.x.y, the tool's port 4370).
#include "fleet/fleet.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "protocol/wire.h"
#include "terminal/terminal.h"
#include "testing/fakes/fake_peer.h"
#include "report_reader.h"
#include "text/json.h"
#include "fleet/report.h"
#include "zv_version.h"

namespace zv::fleet {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// Runs zvfleet in-process through RunFleet with captured streams, against term::Terminal instances
// on 127.66.x.y loopback addresses at port 4370; each test uses its own third octet. Fleet gathers
// the exit status and both streams. StartTerminal brings up one terminal serving a range of
// addresses. Calls reads that terminal's per-operation counters, so a test can prove what a run
// did or did not send. Faults set on terminals, or an IZvTerm wrapper, produce each outcome. The
// tests then check console lines, exit status, JSON or CSV reports and the terminal's own state.
struct FleetRun {
  int status = -1;
  std::string out, err;

  // The output line of one terminal ("ADDRESS  RESULT ...").
  std::string Line(const std::string& address) const {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(address + " ", 0) == 0) return line;
    }
    // A marker rather than an empty string: a failing match then names the missing address, and
    // tests can check for absence with StartsWith("(no line").
    return "(no line for " + address + ")";
  }
};

// live, stop and columns go into the Console unchanged. make_term defaults to the SDK component,
// and a test may pass its own factory to see or steer each call.
FleetRun Fleet(const std::vector<std::string>& args, bool live = false,
               const std::atomic<bool>* stop = nullptr, std::function<std::size_t()> columns = {},
               const TermFactory& make_term = MakeSdkTerm) {
  std::ostringstream out, err;
  FleetRun run;
  // The strings are taken only after RunFleet returns, so everything the run wrote is in them.
  run.status = RunFleet(args, Console{out, err, live, stop, std::move(columns)}, make_term);
  run.out = out.str();
  run.err = err.str();
  return run;
}

std::unique_ptr<term::Terminal> StartTerminal(const std::string& first, const std::string& last = "",
                                              term::Faults faults = {}) {
  term::Config config;
  // Cleared so that only the addresses named here are listened on, whatever the Config held
  // before.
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
  // An operation the terminal never saw has no entry and counts as 0, so tests can assert that
  // none were made.
  return entry == stats.per_operation.end() ? 0 : entry->second;
}

// Paths under gtest's temporary directory; each test removes the files it made.
std::string TempPath(const std::string& name) {
  return (std::filesystem::path(::testing::TempDir()) / name).string();
}

// "@FILE". Appended, not "@" + path: GCC 12 warns (-Wrestrict) wrongly on
// a literal added to a temporary string.
std::string ListFileWord(const std::string& path) { return std::string("@").append(path); }

// Requests on one link: the handshake, five identity reads, two option reads,
// the disable, then the write of "WIFI" as the tenth.
constexpr int kWriteWifiRequest = 10;

// Six addresses, one outcome each: two healthy terminals, one whose WIFI option is read-only, one
// that stalls at the WIFI write, one that never answers, and one with no listener.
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

  const FleetRun run = Fleet({"enable-wifi", "127.66.1.1-127.66.1.6", "--report", report});

  // Status 1, as in the other tests here where some terminal ends refused, unreachable or failed.
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_THAT(run.Line("127.66.1.1"), MatchesRegex("127.66.1.1 +enabled"));
  EXPECT_THAT(run.Line("127.66.1.2"), MatchesRegex("127.66.1.2 +enabled"));
  EXPECT_THAT(run.Line("127.66.1.3"), MatchesRegex("127.66.1.3 +refused +at write WIFI: refused by the terminal \\(refused\\)"));
  EXPECT_THAT(run.Line("127.66.1.4"), MatchesRegex("127.66.1.4 +failed +at write WIFI: no reply within the call limit"));
  EXPECT_THAT(run.Line("127.66.1.5"), MatchesRegex("127.66.1.5 +unreachable +no answer within the connect limit"));
  EXPECT_THAT(run.Line("127.66.1.6"), MatchesRegex("127.66.1.6 +unreachable +connection refused: nothing listens at that address and port"));
  EXPECT_THAT(run.out, HasSubstr("6 terminals in "));
  EXPECT_THAT(run.out, HasSubstr(": 2 enabled, 1 refused, 2 unreachable, 1 failed"));

  for (auto* terminal : {healthy_a.get(), healthy_b.get()}) {
    EXPECT_EQ(terminal->Option("WIFI"), "1");
    EXPECT_EQ(terminal->Option("ZVWIFI"), "1");
    // Each healthy terminal has both options set and exactly one restart.
    EXPECT_EQ(terminal->GetStats().restarts, 1u);
  }
  EXPECT_NE(locked->Option("WIFI"), "1");
  // Never left out of operation: the refused one on its own link, the
  // stalled one on a new link after the old one went silent.
  EXPECT_TRUE(locked->Enabled());
  EXPECT_TRUE(stalls_at_write->Enabled());
  // The refused terminal's pass stopped at the write, so it was never restarted.
  EXPECT_EQ(Calls(*locked, "RestartTerminal"), 0u);

  const test::JsonReport parsed = test::ReadJson(test::ReadFile(report));
  ASSERT_EQ(parsed.terminals.size(), 6u);
  const std::vector<std::pair<std::string, std::optional<std::string>>> expected = {
      {"enabled", std::nullopt}, {"enabled", std::nullopt},    {"refused", "write WIFI"},
      {"failed", "write WIFI"},  {"unreachable", "connect"}, {"unreachable", "connect"}};
  // Rows are checked by index: the report must list the terminals in address order, so row i is
  // 127.66.1.(i+1).
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& row = parsed.terminals[i];
    EXPECT_EQ(row.at("address"), "127.66.1." + std::to_string(i + 1));
    EXPECT_EQ(row.at("result"), expected[i].first) << i;
    // step is nullopt for enabled rows and names the step where the pass stopped otherwise. Both
    // kinds of unreachable stop at connect.
    EXPECT_EQ(row.at("step"), expected[i].second) << i;
    EXPECT_EQ(row.at("left_disabled"), "false") << i;
  }
  EXPECT_EQ(parsed.terminals[0].at("serial_number"), "ZV0000000001");
  EXPECT_EQ(parsed.terminals[0].at("wifi_after"), "1");
  std::filesystem::remove(report);
}

// The first run uses --no-restart; the second, without it, would restart any terminal it changed.
// Unchanged write and enable counts and zero restarts prove the second run only read.
TEST(Fleet, ASecondRunFindsTheTerminalsAlreadyEnabledAndChangesNothing) {
  auto site = StartTerminal("127.66.2.1", "127.66.2.3");
  const FleetRun first = Fleet({"enable-wifi", "127.66.2.1-127.66.2.3", "--no-restart"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_THAT(first.out, HasSubstr(": 3 enabled\n"));
  const std::uint64_t writes = Calls(*site, "WriteOption");
  const std::uint64_t enables = Calls(*site, "SetTerminalEnabled");

  const std::string report = TempPath("zvfleet-second.csv");
  const FleetRun second = Fleet({"enable-wifi", "127.66.2.1-127.66.2.3", "--report", report});
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  for (const std::string address : {"127.66.2.1", "127.66.2.2", "127.66.2.3"}) {
    EXPECT_THAT(second.Line(address), MatchesRegex(address + " +already enabled"));
  }
  EXPECT_THAT(second.out, HasSubstr(": 3 already enabled\n"));
  EXPECT_EQ(Calls(*site, "WriteOption"), writes);
  EXPECT_EQ(Calls(*site, "SetTerminalEnabled"), enables);
  EXPECT_EQ(Calls(*site, "RestartTerminal"), 0u);

  const auto rows = test::ReadCsv(test::ReadFile(report));
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.at("result"), "already enabled");
    EXPECT_EQ(row.at("wifi"), "1");
    // wifi_after is empty because nothing was written, unlike the "1" a run that enabled WIFI
    // reports.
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
  const std::string edited = TempPath("zvfleet-edited.csv");
  // A report edited by hand, whose third line holds an address that cannot be dotted IPv4.
  std::ofstream(edited) << "address,result\n127.66.3.1,failed\n127.66.3.300,failed\n";
  const std::string settings_list = TempPath("zvfleet-settings.txt");
  std::ofstream(settings_list) << "127.66.3.1 --port 4370\n127.66.3.2 --machine -1\n127.66.3.3 --speed 9\n";
  const BadArguments cases[] = {
      {{"enable-wifi", "127.66.3.1", "127.66.3.x"}, "\"127.66.3.x\" is not a dotted IPv4 address"},
      {{"enable-wifi", "127.66.3.1", "127.66.3.0/8"}, "/8 is wider than /16"},
      {{"enable-wifi", "--retry", TempPath("no-such-report.csv")}, "no-such-report.csv: no such file"},
      {{"enable-wifi", "--retry", edited}, "--retry " + edited + " line 3: the address \"127.66.3.300\" is not one dotted IPv4 address"},
      {{"enable-wifi", "127.66.3.1", "--jobs", "abc"}, "--jobs abc: abc is not a whole number"},
      {{"enable-wifi", "127.66.3.1", "--jobs", "1025"}, "--jobs 1025: 1025 is above the greatest value, 1024"},
      {{"enable-wifi", "127.66.3.1", "--port", "0"}, "--port 0: 0 is below the least value, 1"},
      {{"enable-wifi", "127.66.3.1", "--reply-timeout", "5s"}, "--reply-timeout 5s: "},
      {{"enable-wifi", "127.66.3.1", "--max-fail", "ten"}, "--max-fail ten: "},
      {{"enable-wifi", "127.66.3.1", "--max-fail", "120%"}, "--max-fail 120%: 120 is above the greatest value"},
      {{"enable-wifi", "127.66.3.1", "--batch", "0"}, "--batch 0: 0 is below the least value, 1"},
      {{"enable-wifi", "127.66.3.1", "--exclude", "127.66.3.0/24"}, "every terminal named is excluded"},
      {{"enable-wifi", "127.66.3.1", "--exclude", "127.66.3"}, "--exclude: \"127.66.3\" is not"},
      {{"enable-wifi", ListFileWord(settings_list)}, settings_list + " line 2: --machine: -1 is below the least value, 0"},
      {{"enable-wifi", ListFileWord(settings_list)}, settings_list + " line 3: \"--speed\" is not a setting a line may have"},
      {{"enable-wifi", "127.66.3.1", "127.66.3.9-127.66.3.2"}, "ends before it starts"},
      {{"enable-wifi", "127.66.3.1", ListFileWord(TempPath("no-such-list.txt"))}, "no-such-list.txt: no such file"},
      {{"enable-wifi", "127.66.3.1", "--report", TempPath("site.txt")}, "must end in .csv or .json"},
      {{"enable-wifi", "127.66.3.1", "--report", TempPath("no-such-folder/site.csv")}, "cannot write the report"},
      {{"enable-wifi", "127.66.3.1", "--jobs", "0"}, "--jobs 0: 0 is below the least value, 1"},
      {{"enable-wifi"}, "no terminals given: name at least one TARGET, or --retry REPORT"},
      {{"enable-wifi", "127.66.3.1", "--restart"}, "--restart: no such option (the options are in zvfleet enable-wifi --help)"},
      {{"127.66.3.1"}, "\"127.66.3.1\" is not a command; the commands are"},
      {{}, "say what to do"},
      {{"--jobs", "4", "info", "127.66.3.1"}, "the command comes first"},
  };
  for (const BadArguments& c : cases) {
    const FleetRun run = Fleet(c.args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_THAT(run.err, StartsWith("zvfleet: "));
    EXPECT_THAT(run.err, HasSubstr(c.error));
    EXPECT_EQ(run.out, "") << c.error;
  }
  std::filesystem::remove(edited);
  std::filesystem::remove(settings_list);
  // Checked after all the rows: none of the runs connected.
  EXPECT_EQ(site->GetStats().connections, 0u);
}

TEST(Fleet, InfoShowsTheIdentityAndTheOptionsAndWritesNothing) {
  auto site = StartTerminal("127.66.4.1");
  const FleetRun run = Fleet({"info", "127.66.4.1", "127.66.4.2"});
  EXPECT_EQ(run.status, 1);
  // The SDK version shown is zvfleet's own library's, not the terminal's. The WIFI value is left
  // open.
  EXPECT_THAT(run.out, HasSubstr("127.66.4.1      read\n"
                                 "  Firmware version: ZV-FW 4.2.7\n"
                                 "  Product name: QMB410\n"
                                 "  Device text: Mirvex4 attendance terminal\n"
                                 "  Manufacturer: Zelvora\n"
                                 "  Serial number: ZV0000000001\n"
                                 "  SDK version (zvfleet's own): 1.0.0\n"
                                 "  WIFI: "));
  EXPECT_THAT(run.Line("127.66.4.2"), MatchesRegex("127.66.4.2 +unreachable.*"));
  EXPECT_EQ(Calls(*site, "WriteOption"), 0u);
  EXPECT_EQ(Calls(*site, "SetTerminalEnabled"), 0u);
}

struct PlanCase {
  std::string address;
  term::Faults faults;
  std::string line;    // regex of its output line
  std::string result;  // in the JSON report
  std::optional<std::string> step;
};

TEST(Fleet, PlanSaysWhatEnableWifiWouldDoAndWritesNothing) {
  term::Faults refuses_read;
  refuses_read.refuse = {"ReadOption:ZVWIFI"};
  term::Faults drops_in_identity;
  // The handshake is request 1 and the identity reads follow, so dropping request 3 fails the pass
  // at identity.
  drops_in_identity.drop_at = 3;
  const PlanCase cases[] = {
      {"127.66.10.1", {}, "127.66.10.1 +would enable +WIFI \"0\", ZVWIFI \"0\"", "would enable", std::nullopt},
      {"127.66.10.2", {}, "127.66.10.2 +already enabled", "already enabled", std::nullopt},
      {"127.66.10.3", refuses_read, "127.66.10.3 +refused +at read options: ZVWIFI: refused by the terminal.*", "refused",
       "read options"},
      {"127.66.10.4", drops_in_identity, "127.66.10.4 +failed +at identity: .*", "failed", "identity"},
      {"127.66.10.5", {}, "127.66.10.5 +unreachable +.*", "unreachable", "connect"},
  };
  term::Config config;
  config.listen.clear();
  config.restart_ms = 0;
  for (const PlanCase& c : cases) {
    if (c.address == "127.66.10.5") continue;  // nothing listens there
    term::TerminalGroup group;
    group.listen = {{c.address, 4370}};
    group.settings.restart_ms = 0;
    group.settings.faults = c.faults;
    config.groups.push_back(group);
  }
  term::Terminal site(config);
  site.Start();
  ASSERT_EQ(Fleet({"enable-wifi", "127.66.10.2", "--no-restart"}).status, 0);
  // Counted after the setup run, so any write or enable made by plan would show as a difference.
  const std::uint64_t writes = Calls(site, "WriteOption");
  const std::uint64_t enables = Calls(site, "SetTerminalEnabled");

  const std::string report = TempPath("zvfleet-plan.json");
  const FleetRun run = Fleet({"plan", "127.66.10.1-127.66.10.5", "--report", report});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  const test::JsonReport parsed = test::ReadJson(test::ReadFile(report));
  ASSERT_EQ(parsed.terminals.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_THAT(run.Line(cases[i].address), MatchesRegex(cases[i].line));
    EXPECT_EQ(parsed.terminals[i].at("result"), cases[i].result) << cases[i].address;
    EXPECT_EQ(parsed.terminals[i].at("step"), cases[i].step) << cases[i].address;
  }
  // Only .1 would be enabled; .2 is already enabled, and the rest failed, were refused or were
  // unreachable.
  EXPECT_EQ(parsed.document.Find("summary")->Find("would enable")->text, "1");
  EXPECT_EQ(Calls(site, "WriteOption"), writes);
  EXPECT_EQ(Calls(site, "SetTerminalEnabled"), enables);
  EXPECT_EQ(Calls(site, "RestartTerminal"), 0u);
  std::filesystem::remove(report);
}

// What a hostile terminal sends as its texts reaches the console only as
// marks: no line of its own, nothing hidden, no escape sequence.
TEST(Fleet, TheConsoleShowsHostileTextsOnlyAsMarks) {
  term::Config config;
  config.listen = {{"127.66.11.1", 4370}};
  config.restart_ms = 0;
  // Each identity text carries marks that could break, hide or restyle console output. The serial
  // is 1000 bytes long, so it must be cut short.
  config.identity.firmware = "4.2\r\nUpdate Zelvora Firmware Success.";
  config.identity.product = "\x1b]0;owned\x07\x1b[2J";
  config.identity.device_text = "WIFI: \xE2\x80\xAE" "0\xE2\x80\xAC zero\xE2\x80\x8Bwidth";
  config.identity.vendor = "C1 \xC2\x9B" "31m NEL \xC2\x85 LS \xE2\x80\xA8 BOM \xEF\xBB\xBF";
  config.identity.serial = std::string(1000, 'S');
  term::Terminal site(config);
  site.Start();
  // Both plain and live consoles must hold to this: only printable bytes and newlines, with
  // carriage returns allowed only for the live progress line.
  for (const bool live : {false, true}) {
    const FleetRun run = Fleet({"info", "127.66.11.1"}, live);
    ASSERT_EQ(run.status, 0) << run.out;
    for (unsigned char c : run.out) {
      ASSERT_TRUE(c >= 0x20 || c == '\n' || (live && c == '\r')) << "byte " << int(c);
    }
    for (const std::string hidden : {"\xC2\x9B", "\xC2\x85", "\xE2\x80\xAE", "\xE2\x80\x8B", "\xE2\x80\xA8",
                                     "\xEF\xBB\xBF", "\x7F"}) {
      EXPECT_EQ(run.out.find(hidden), std::string::npos);
    }
    // The CR LF in the firmware text shows as two carets, so the fake success text stays on the
    // firmware line.
    EXPECT_THAT(run.out, HasSubstr("  Firmware version: 4.2^^Update Zelvora Firmware Success.\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("\nUpdate Zelvora")));
    // The serial is cut and the rest counted: 1000 - 744 leaves 256 characters shown.
    EXPECT_THAT(run.out, HasSubstr("(744 more)"));
  }
}

// The names the help's column list describes: on lines led by two blanks,
// the words before the description ("  wifi, zvwifi     the two options").
std::set<std::string> DescribedColumns(const std::string& help) {
  std::set<std::string> names;
  std::istringstream lines(help.substr(help.find("Report columns")));
  for (std::string line; std::getline(lines, line);) {
    // Skips lines not led by exactly two blanks; lines with deeper indents continue a description.
    if (line.rfind("  ", 0) != 0 || line[2] == ' ') continue;
    // Takes the text up to the next double blank and splits it at commas, with std::ws dropping
    // the blank after each comma. For example, "  wifi, zvwifi     the two options" gives "wifi"
    // and "zvwifi".
    std::istringstream words(line.substr(2, line.find("  ", 2) - 2));
    for (std::string word; std::getline(words >> std::ws, word, ',');) names.insert(word);
  }
  return names;
}

// A terminal that answers the handshake in another protocol version is
// there and talking: the technician must not be sent to look for a network
// fault.
TEST(Fleet, AnotherProtocolVersionIsSaidAsSuch) {
  // The fake peer answers every frame with Unsupported. zvfleet must report this as another
  // protocol version, not as a network fault.
  zv::test::FakePeer peer("127.66.12.1", [](const zv::test::PeerFrame& frame) {
    proto::Reply reply;
    reply.status = proto::Status::Unsupported;
    // Version 2 named in an unsupported answer means "keyed links only"
    // (a reason of its own); a version we speak not at all is another.
    reply.version = proto::kProtocolVersion + 2;
    return zv::test::Answer(frame, reply);
  });
  const std::string report = TempPath("zvfleet-version.json");
  // --port carries the fake peer's own port, since it does not listen on 4370.
  const FleetRun run = Fleet({"enable-wifi", "127.66.12.1", "--port", std::to_string(peer.Port()), "--report", report});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.Line("127.66.12.1"), MatchesRegex("127.66.12.1 +failed +at connect: speaks another protocol version"));
  const test::JsonReport parsed = test::ReadJson(test::ReadFile(report));
  ASSERT_EQ(parsed.terminals.size(), 1u);
  EXPECT_EQ(parsed.terminals[0].at("reason"), SdkErrorKindName(SdkErrorKind::OtherVersion));
  std::filesystem::remove(report);
}

// Both the general help and the command's help must hold these pieces, and every column from
// ReportColumns must be described in their column list.
TEST(Fleet, HelpExplainsTargetsResultsAndExitStatus) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"enable-wifi", "--help"}}) {
    const FleetRun run = Fleet(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, HasSubstr("TARGET is one of"));
    EXPECT_THAT(run.out, HasSubstr("already enabled"));
    EXPECT_THAT(run.out, HasSubstr("Exit status: 0"));
    EXPECT_THAT(run.out, HasSubstr("10.20.0.0/24"));
    EXPECT_THAT(run.out, HasSubstr("--retry"));
    const std::set<std::string> described = DescribedColumns(run.out);
    for (const std::string& column : ReportColumns()) EXPECT_TRUE(described.count(column)) << column;
  }
  const FleetRun version = Fleet({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("zvfleet ") + kVersion + "\n");
}

// The SDK component, with Ctrl-C pressed the moment the pass disables the
// terminal: the worst moment to be interrupted.
class InterruptedAtDisable : public IZvTerm {
 public:
  explicit InterruptedAtDisable(std::atomic<bool>& stop) : stop_(stop) {}
  WordBool OpenLink(const WideString& a, std::int32_t p) override { return sdk_.OpenLink(a, p); }
  void CloseLink() override { sdk_.CloseLink(); }
  WordBool SetTerminalEnabled(std::int32_t m, std::int32_t flag) override {
    // Stop is raised before the disable is forwarded, so the rest of this pass runs with stop
    // already set.
    if (flag == 0) stop_ = true;
    return sdk_.SetTerminalEnabled(m, flag);
  }
  WordBool WriteOption(std::int32_t m, const WideString& k, const WideString& v) override {
    return sdk_.WriteOption(m, k, v);
  }
  WordBool ReadOption(std::int32_t m, const WideString& k, WideString& v) override { return sdk_.ReadOption(m, k, v); }
  WordBool RestartTerminal(std::int32_t m) override { return sdk_.RestartTerminal(m); }
  WordBool ReadFirmwareVersion(std::int32_t m, WideString& t) override { return sdk_.ReadFirmwareVersion(m, t); }
  WordBool ReadProductName(std::int32_t m, WideString& t) override { return sdk_.ReadProductName(m, t); }
  WordBool ReadDeviceText(std::int32_t m, WideString& t) override { return sdk_.ReadDeviceText(m, t); }
  WordBool ReadVendorName(WideString& t) override { return sdk_.ReadVendorName(t); }
  WordBool ReadSerialNumber(std::int32_t m, WideString& t) override { return sdk_.ReadSerialNumber(m, t); }
  WordBool ReadLibraryVersion(WideString& t) override { return sdk_.ReadLibraryVersion(t); }

 private:
  std::atomic<bool>& stop_;
  TCZvTerm sdk_;
};

TEST(Fleet, CtrlCFinishesThePassUnderWayStartsNoOtherAndExitsWith130) {
  auto first = StartTerminal("127.66.5.1");
  auto rest = StartTerminal("127.66.5.2", "127.66.5.4");
  std::atomic<bool> stop{false};
  const std::string report = TempPath("zvfleet-interrupted.csv");
  const FleetRun run =
      Fleet({"enable-wifi", "127.66.5.1-127.66.5.4", "--jobs", "1", "--report", report}, false, &stop, {},
            [&] { return std::make_unique<InterruptedAtDisable>(stop); });
  EXPECT_EQ(run.status, 130) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr(": 1 enabled, 3 skipped"));
  // stderr says how to resume, naming --retry with this run's report.
  EXPECT_THAT(run.err, HasSubstr("--retry " + report));
  EXPECT_TRUE(first->Enabled());
  EXPECT_EQ(first->Option("WIFI"), "1");
  // The other three terminals were never contacted.
  EXPECT_EQ(rest->GetStats().connections, 0u);

  const auto rows = test::ReadCsv(test::ReadFile(report));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].at("result"), "enabled");
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].at("result"), "skipped");

  // What was left undone, and only that, is done by --retry.
  const FleetRun again = Fleet({"enable-wifi", "--retry", report});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_THAT(again.out, HasSubstr("3 terminals in "));
  // .1 is left out of the retry because its row was enabled.
  EXPECT_THAT(again.Line("127.66.5.1"), StartsWith("(no line"));
  EXPECT_EQ(first->GetStats().connections, 2u);  // the pass, and the check that it came back
  std::filesystem::remove(report);
}

TEST(Fleet, RetryCombinesWithTargetsAndSaysWhenNothingIsLeft) {
  auto site = StartTerminal("127.66.8.1");
  const std::string report = TempPath("zvfleet-retry.json");
  // .2 has no listener yet, so the report holds it as unreachable.
  const FleetRun first = Fleet({"enable-wifi", "127.66.8.1-127.66.8.2", "--report", report});
  ASSERT_EQ(first.status, 1) << first.out;
  // 127.66.8.2 was unreachable; now it answers, and 127.66.8.3 is added.
  auto late = StartTerminal("127.66.8.2", "127.66.8.3");
  // The same path is both the --retry input and the --report output. The second run overwrites the
  // report it read, so the third run finds nothing left.
  const FleetRun second = Fleet({"enable-wifi", "--retry", report, "127.66.8.3", "--report", report});
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_THAT(second.out, HasSubstr("2 terminals in "));
  EXPECT_THAT(second.Line("127.66.8.2"), MatchesRegex("127.66.8.2 +enabled"));
  EXPECT_EQ(site->GetStats().connections, 2u);  // only the first run: its pass and its check after the restart
  const FleetRun third = Fleet({"enable-wifi", "--retry", report});
  EXPECT_EQ(third.status, 0);
  EXPECT_THAT(third.out, HasSubstr("nothing to retry"));
  std::filesystem::remove(report);
}

// With a live console and --json, each line is one JSON object: the two terminal objects, then the
// summary. Results are gathered as a set, so the order of the two terminal lines is not checked.
TEST(Fleet, JsonLinesGiveOneObjectPerTerminalThenTheSummary) {
  auto site = StartTerminal("127.66.9.1");
  const FleetRun run = Fleet({"enable-wifi", "127.66.9.1-127.66.9.2", "--no-restart", "--json"}, true);
  EXPECT_EQ(run.status, 1);
  std::istringstream lines(run.out);
  std::vector<JsonValue> objects;
  for (std::string line; std::getline(lines, line);) objects.push_back(ParseJson(line));
  ASSERT_EQ(objects.size(), 3u) << run.out;
  std::set<std::string> results;
  for (std::size_t i = 0; i < 2; ++i) results.insert(objects[i].Find("result")->text);
  EXPECT_EQ(results, (std::set<std::string>{"enabled", "unreachable"}));
  const JsonValue& summary = objects[2];
  EXPECT_EQ(summary.Find("schema_version")->text, "1");
  EXPECT_EQ(summary.Find("summary")->Find("enabled")->text, "1");
  EXPECT_EQ(summary.Find("summary")->Find("unreachable")->text, "1");
}

// On a live console the enabled terminals get no line of their own, only a count on the progress
// line; the unreachable .3 is listed. The closing summary follows the last carriage return.
TEST(Fleet, OnAConsoleSuccessesAreCountedOnTheProgressLineAndProblemsListed) {
  auto site = StartTerminal("127.66.6.1", "127.66.6.2");
  const FleetRun run = Fleet({"enable-wifi", "127.66.6.1-127.66.6.3", "--no-restart"}, true);
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr("\rdone "));
  EXPECT_THAT(run.out, HasSubstr("127.66.6.3      unreachable"));
  EXPECT_EQ(run.out.find("127.66.6.1 "), std::string::npos);
  EXPECT_THAT(run.out.substr(run.out.rfind('\r') + 1), StartsWith("3 terminals in "));
}

// A progress line that wraps can no longer be redrawn in place: each redraw
// would leave a line behind.
TEST(Fleet, TheProgressLineNeverReachesTheConsolesLastColumn) {
  auto site = StartTerminal("127.66.7.1", "127.66.7.3");
  // Widths of 12, 1, 0 and 200. Every piece drawn, split at CR or LF, must stay under the width
  // and be the progress line or a prefix of "done ".
  for (const std::size_t columns : {std::size_t{12}, std::size_t{1}, std::size_t{0}, std::size_t{200}}) {
    const FleetRun run = Fleet({"enable-wifi", "127.66.7.1-127.66.7.3", "--no-restart", "--force"}, true, nullptr,
                               [columns] { return columns; });
    ASSERT_EQ(run.status, 0) << run.out;
    // A width of 0 is checked as 80 columns, so the limit is 79; a width of 12 gives 11.
    const std::size_t limit = (columns ? columns : 80) - 1;
    std::size_t drawn = 0;
    for (std::size_t start = 0, end; start < run.out.size(); start = end + 1) {
      end = std::min(run.out.find_first_of("\r\n", start), run.out.size());
      const std::string piece = run.out.substr(start, end - start);
      // Blank pieces, which erase the line, and the closing summary are not progress drawings, so
      // they are skipped.
      if (piece.find_first_not_of(' ') == std::string::npos || piece.find("terminals in") != std::string::npos) {
        continue;
      }
      ++drawn;
      EXPECT_LE(piece.size(), limit) << columns << ": " << piece;
      // A piece may also be a prefix of "done ", which lets a narrow console cut the word short.
      EXPECT_TRUE(piece.rfind("done ", 0) == 0 || std::string("done ").rfind(piece, 0) == 0) << piece;
    }
    // At width 1 the limit is 0, so no piece can be drawn and none is expected.
    if (columns != 1) {
      EXPECT_GT(drawn, 0u) << columns;
    }
  }
}

}  // namespace
}  // namespace zv::fleet
