#include "terminal/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "terminal/state_file.h"
#include "zv_version.h"

namespace zv::term {
namespace {

// Each endpoint is followed by a space, so every expected string ends with one.
std::string Listed(const std::vector<Endpoint>& endpoints) {
  std::string text;
  for (const auto& e : endpoints) text += e.address + ":" + std::to_string(e.port) + " ";
  return text;
}

TEST(ListenArgument, AddressesPortsAndRanges) {
  struct Case {
    const char* text;
    const char* endpoints;
  };
  const Case cases[] = {
      {"127.0.0.5", "127.0.0.5:4370 "},
      {"127.0.0.5:5000", "127.0.0.5:5000 "},
      {"127.0.1.1-127.0.1.3", "127.0.1.1:4370 127.0.1.2:4370 127.0.1.3:4370 "},
      {"127.0.1.255-127.0.2.1:7", "127.0.1.255:7 127.0.2.0:7 127.0.2.1:7 "},
      {"127.0.0.9-127.0.0.9", "127.0.0.9:4370 "},
      // A block less its network and broadcast addresses; a /31 keeps both.
      {"127.0.3.0/30", "127.0.3.1:4370 127.0.3.2:4370 "},
      {"127.0.3.4/31:7", "127.0.3.4:7 127.0.3.5:7 "},
  };
  for (const Case& c : cases) EXPECT_EQ(Listed(ParseListen(c.text)), c.endpoints) << c.text;
  EXPECT_EQ(ParseListen("127.1.0.0-127.1.255.255").size(), kMaxEndpoints);
}

TEST(ListenArgument, WhatIsNotAnEndpoint) {
  // Rejected among others: a leading zero, an empty or out-of-range port, a reversed range, a
  // leading space, a /30 not starting on its block boundary, and prefix lengths 15 and 33.
  for (const char* bad : {"", "localhost", "127.0.0", "127.0.0.1.1", "127.0.0.256", "127.0.0.01",
                          "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:x", "127.0.0.1:-1",
                          "127.0.0.9-127.0.0.1", "127.0.0.1-", "127.0.0.0-127.1.0.0", " 127.0.0.1",
                          "127.0.3.1/30", "127.0.0.0/15", "127.0.0.0/33"}) {
    EXPECT_THROW(ParseListen(bad), std::invalid_argument) << '"' << bad << '"';
  }
}

TEST(CommandLine, FlagsFillTheConfig) {
  const auto parsed = ParseCommandLine(
      {"zvterminal", "--listen", "127.0.0.5", "--listen", "127.0.1.1-127.0.1.2:99", "--state", "S",
       "--machine", "3", "--serial", "X1", "--refuse", "WriteOption:ZVWIFI", "--refuse",
       "RestartTerminal", "--read-only", "WIFI", "--stall-at", "2", "--drop-at", "3",
       "--garble-at", "4", "--delay-ms", "5", "--restart-ms", "50", "--max-clients", "7",
       "--idle-s", "0", "--quiet"});
  // -1 means the arguments are accepted and the terminal should run.
  ASSERT_EQ(parsed.exit_code, -1);
  const Config& c = parsed.config;
  // The range's port 99 applies to each of its addresses; the first --listen keeps the default
  // 4370.
  EXPECT_EQ(Listed(c.listen), "127.0.0.5:4370 127.0.1.1:99 127.0.1.2:99 ");
  EXPECT_EQ(c.state_file, std::filesystem::path("S"));
  EXPECT_EQ(c.machine, 3u);
  EXPECT_EQ(c.identity.serial, "X1");
  // The vendor is not on the command line and keeps its default.
  EXPECT_EQ(c.identity.vendor, "Zelvora");
  // Repeated --refuse flags accumulate in the order given.
  EXPECT_EQ(c.faults.refuse, (std::vector<std::string>{"WriteOption:ZVWIFI", "RestartTerminal"}));
  EXPECT_EQ(c.faults.read_only, std::vector<std::string>{"WIFI"});
  EXPECT_EQ(c.faults.stall_at, 2);
  EXPECT_EQ(c.faults.drop_at, 3);
  EXPECT_EQ(c.faults.garble_at, 4);
  EXPECT_EQ(c.faults.delay_ms, 5);
  EXPECT_FALSE(c.faults.stall);
  EXPECT_EQ(c.restart_ms, 50);
  EXPECT_EQ(c.max_clients, 7);
  EXPECT_EQ(c.idle_s, 0);
  EXPECT_TRUE(c.quiet);
}

TEST(CommandLine, DefaultsLogAndServeTheUsualEndpoint) {
  // The overload without streams, given only the program name.
  const auto parsed = ParseCommandLine({"zvterminal"});
  ASSERT_EQ(parsed.exit_code, -1);
  EXPECT_EQ(Listed(parsed.config.listen), "127.0.0.1:4370 ");
  EXPECT_FALSE(parsed.config.quiet);
  EXPECT_FALSE(parsed.config.allow_any_address);
  EXPECT_EQ(parsed.config.restart_ms, 2000);
}

// A command line that cannot be run: status 2, one readable line on
// standard error and nothing on standard output.
TEST(CommandLine, MistakesEndWithStatusTwoAndSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each case lists only the arguments after the program name, and its message is matched as a
  // substring of standard error; the kMaxStoredText case is one byte over the stored-text limit.
  const Case cases[] = {
      {{"--refuse", "Frobnicate"}, "unknown operation \"Frobnicate\""},
      {{"--refuse", "ReadSerialNumber:KEY"}, "ReadSerialNumber has no option key"},
      {{"--listen", "127.0.0.300"}, "\"127.0.0.300\" is not a dotted IPv4 address"},
      {{"--listen", "127.0.0.1-127.0.0.3", "--listen", "127.0.0.2"}, "--listen: 127.0.0.2:4370 is given twice"},
      {{"--stall-at", "0"}, "--stall-at: 0 is below the least value, 1"},
      {{"--machine", "0"}, "--machine: 0 is below the least value, 1"},
      {{"--max-clients", "0"}, "--max-clients: 0 is below the least value, 1"},
      {{"--delay-ms", "abc"}, "--delay-ms: abc is not a whole number"},
      {{"--delay-ms", "5x"}, "--delay-ms: 5x is not a whole number"},
      {{"--idle-s", "-1"}, "--idle-s: -1 is below the least value, 0"},
      {{"--machine", "99999999999999999999999"}, "is above the greatest value, 4294967295"},
      {{"--unknown-flag"}, "not expected: --unknown-flag"},
      {{"stray"}, "not expected: stray"},
      {{"--serial", std::string(kMaxStoredText + 1, 'S')}, "longer than 4096 bytes"},
      {{"--site", "no-such-site.txt"}, "site file no-such-site.txt: no such file"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"zvterminal"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::ostringstream out, err;
    EXPECT_EQ(ParseCommandLine(args, out, err).exit_code, kUsageError) << c.args[0];
    EXPECT_EQ(out.str(), "") << c.args[0];
    // rfind from position 0 returns 0 only when the text starts with the program's prefix.
    EXPECT_EQ(err.str().rfind("zvterminal: ", 0), 0u) << err.str();
    EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    EXPECT_LT(err.str().size(), 200u) << "no bound of hundreds of digits: " << err.str();
  }
}

TEST(CommandLine, HelpAndVersionGoToStandardOutputWithStatusZero) {
  std::ostringstream out, err;
  EXPECT_EQ(ParseCommandLine({"zvterminal", "--version"}, out, err).exit_code, 0);
  // The version line is the program name, a space, kVersion and a newline.
  EXPECT_EQ(out.str(), std::string("zvterminal ") + zv::kVersion + "\n");
  std::ostringstream help;
  EXPECT_EQ(ParseCommandLine({"zvterminal", "--help"}, help, err).exit_code, 0);
  EXPECT_NE(help.str().find("each an independent\nterminal"), std::string::npos);
  EXPECT_NE(help.str().find("range FIRST-LAST or the block a.b.c.d/N"), std::string::npos) << "--listen's own line";
  EXPECT_NE(help.str().find("Site file (--site FILE)"), std::string::npos);
  EXPECT_EQ(help.str().find("fleet"), std::string::npos);
  EXPECT_EQ(err.str(), "");
}

TEST(CommandLine, ASiteFileAddsItsTerminalsToThoseOfListen) {
  const auto path = std::filesystem::path(::testing::TempDir()) / "zvterminal-site.txt";
  // A site line is an address range followed by flags for that group of terminals.
  std::ofstream(path) << "127.0.40.1-127.0.40.2 --read-only WIFI\n";
  const std::string site = path.string();
  std::ostringstream out, err;
  const auto alone = ParseCommandLine({"zvterminal", "--site", site, "--delay-ms", "5"}, out, err);
  ASSERT_EQ(alone.exit_code, -1) << err.str();
  EXPECT_TRUE(alone.config.listen.empty()) << "no default terminal beside a site";
  ASSERT_EQ(alone.config.groups.size(), 1u);
  // --delay-ms given after --site still reaches the site group's settings.
  EXPECT_EQ(alone.config.groups[0].settings.faults.delay_ms, 5);

  const auto both = ParseCommandLine({"zvterminal", "--listen", "127.0.40.9", "--site", site}, out, err);
  ASSERT_EQ(both.exit_code, -1) << err.str();
  // Site terminals go into groups, so listen holds only the --listen address.
  EXPECT_EQ(Listed(both.config.listen), "127.0.40.9:4370 ");

  const auto clash = ParseCommandLine({"zvterminal", "--listen", "127.0.40.2", "--site", site}, out, err);
  EXPECT_EQ(clash.exit_code, kUsageError);
  // An address served by both --listen and the site is an error naming the site file and its line.
  EXPECT_NE(err.str().find(site + " line 1: 127.0.40.2:4370 is served already, by --listen"), std::string::npos)
      << err.str();
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace zv::term
