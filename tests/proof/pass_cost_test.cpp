// What one pass costs on the wire, as the reference terminal counts it: one
// TCP connection and one request for each SDK operation that needs the
// terminal, nothing more (no retries, no second connection, no keep-alives),
// for the window's own presses whichever way the pass ends and for the
// tools' pass.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "terminal/terminal.h"
#include "pass/pass.h"
#include "pass/presses.h"

namespace zv::proof {
namespace {

using pass::PassEnd;

struct PassCase {
  const char* name;
  PassEnd end;
  const char* last_operation;  // the terminal's name for the request that ends the pass
};

void PrintTo(const PassCase& c, std::ostream* out) { *out << c.name; }

class PassCost : public testing::TestWithParam<PassCase> {};

// A terminal of the test's own, back from a restart quickly.
std::unique_ptr<term::Terminal> StartTerminal() {
  term::Config config;
  config.listen = {term::Endpoint{"127.0.0.62", 0}};
  config.restart_ms = 50;
  auto terminal = std::make_unique<term::Terminal>(config);
  terminal->Start();
  return terminal;
}

TEST_P(PassCost, IsOneConnectionAndOneRequestPerOperation) {
  const std::unique_ptr<term::Terminal> started = StartTerminal();
  term::Terminal& terminal = *started;
  TCZvTerm sdk;
  const pass::Target target{u"127.0.0.62", terminal.ListeningEndpoints().at(0).port};

  ASSERT_TRUE(pass::RunWindowPass(sdk, target, GetParam().end));

  // Every request is counted before its reply goes out; the last one of a
  // CloseLink pass gets no reply, so give it a moment to land.
  term::Stats stats = terminal.GetStats();
  for (int i = 0; i < 200 && stats.requests < 12; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stats = terminal.GetStats();
  }
  const std::map<std::string, std::uint64_t> expected = {
      {"OpenLink", 1},         {"ReadFirmwareVersion", 1}, {"ReadProductName", 1},
      {"ReadDeviceText", 1},   {"ReadVendorName", 1},      {"ReadSerialNumber", 1},
      {"SetTerminalEnabled", 2}, {"WriteOption", 2},       {"ReadOption", 1},
      {GetParam().last_operation, 1}};
  EXPECT_EQ(stats.connections, 1u);
  EXPECT_EQ(stats.requests, 12u);  // thirteen operations, ReadLibraryVersion answered locally
  EXPECT_EQ(stats.per_operation, expected);
  EXPECT_EQ(stats.malformed, 0u);
  EXPECT_EQ(stats.rejected, 0u);
  EXPECT_EQ(terminal.Option("WIFI"), "1");
  EXPECT_EQ(terminal.Option("ZVWIFI"), "1");
}

INSTANTIATE_TEST_SUITE_P(Ends, PassCost,
                         testing::Values(PassCase{"Restart", PassEnd::Restart, "RestartTerminal"},
                                         PassCase{"CloseLink", PassEnd::CloseLink, "CloseLink"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The tools' pass reads both options before and after writing; a second
// pass over the same terminal writes nothing.
TEST(ToolsPassCost, IsOneConnectionAndTheReadsAroundTheWrites) {
  const std::unique_ptr<term::Terminal> started = StartTerminal();
  term::Terminal& terminal = *started;
  TCZvTerm sdk;
  pass::PassOptions options;
  options.port = terminal.ListeningEndpoints().at(0).port;

  ASSERT_EQ(pass::EnableWifi(sdk, "127.0.0.62", options).verdict, pass::Verdict::Enabled);
  const std::map<std::string, std::uint64_t> expected = {
      {"OpenLink", 1},           {"ReadFirmwareVersion", 1}, {"ReadProductName", 1},
      {"ReadDeviceText", 1},     {"ReadVendorName", 1},      {"ReadSerialNumber", 1},
      {"ReadOption", 4},         {"SetTerminalEnabled", 2},  {"WriteOption", 2},
      {"RestartTerminal", 1}};
  term::Stats stats = terminal.GetStats();
  EXPECT_EQ(stats.connections, 1u);
  EXPECT_EQ(stats.per_operation, expected);

  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // past the restart
  ASSERT_EQ(pass::EnableWifi(sdk, "127.0.0.62", options).verdict, pass::Verdict::AlreadyEnabled);
  stats = terminal.GetStats();
  EXPECT_EQ(stats.connections, 2u);
  EXPECT_EQ(stats.per_operation["WriteOption"], 2u) << "nothing written the second time";
  EXPECT_EQ(stats.per_operation["ReadOption"], 6u);
}

}  // namespace
}  // namespace zv::proof
