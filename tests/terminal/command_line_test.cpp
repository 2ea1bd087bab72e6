#include "terminal/command_line.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "terminal/state_file.h"

namespace zv::term {
namespace {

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
  };
  for (const Case& c : cases) EXPECT_EQ(Listed(ParseListen(c.text)), c.endpoints) << c.text;
  EXPECT_EQ(ParseListen("127.1.0.0-127.1.255.255").size(), kMaxEndpoints);
}

TEST(ListenArgument, WhatIsNotAnEndpoint) {
  for (const char* bad : {"", "localhost", "127.0.0", "127.0.0.1.1", "127.0.0.256", "127.0.0.01",
                          "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:x", "127.0.0.1:-1",
                          "127.0.0.9-127.0.0.1", "127.0.0.1-", "127.0.0.0-127.1.0.0", " 127.0.0.1"}) {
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
  ASSERT_EQ(parsed.exit_code, -1);
  const Config& c = parsed.config;
  EXPECT_EQ(Listed(c.listen), "127.0.0.5:4370 127.0.1.1:99 127.0.1.2:99 ");
  EXPECT_EQ(c.state_file, std::filesystem::path("S"));
  EXPECT_EQ(c.machine, 3u);
  EXPECT_EQ(c.identity.serial, "X1");
  EXPECT_EQ(c.identity.vendor, "Zelvora");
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
  const auto parsed = ParseCommandLine({"zvterminal"});
  ASSERT_EQ(parsed.exit_code, -1);
  EXPECT_EQ(Listed(parsed.config.listen), "127.0.0.1:4370 ");
  EXPECT_FALSE(parsed.config.quiet);
  EXPECT_FALSE(parsed.config.allow_any_address);
  EXPECT_EQ(parsed.config.restart_ms, 2000);
}

TEST(CommandLine, MistakesEndWithAnErrorAndHelpWithout) {
  const std::vector<std::vector<std::string>> mistakes = {
      {"zvterminal", "--refuse", "Frobnicate"},
      {"zvterminal", "--refuse", "ReadSerialNumber:KEY"},
      {"zvterminal", "--listen", "127.0.0.300"},
      {"zvterminal", "--stall-at", "0"},
      {"zvterminal", "--machine", "0"},
      {"zvterminal", "--unknown-flag"},
      {"zvterminal", "stray"},
      {"zvterminal", "--serial", std::string(kMaxStoredText + 1, 'S')},
  };
  for (const auto& args : mistakes) EXPECT_GT(ParseCommandLine(args).exit_code, 0) << args[1];
  EXPECT_EQ(ParseCommandLine({"zvterminal", "--help"}).exit_code, 0);
}

}  // namespace
}  // namespace zv::term
