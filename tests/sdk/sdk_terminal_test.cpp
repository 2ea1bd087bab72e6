// TCZvTerm against the reference terminal, in-process: the operations as the
// tool uses them, the terminal's refusals and each of its transport faults.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "text/utf.h"
#include "sdk/zvterm_limits.h"
#include "sdk/zvterm_sdk.h"
#include "terminal/terminal.h"

namespace zv {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A terminal of the test's own on a free port of `address`.
class LiveTerminal {
 public:
  // Any listen list in `config` is replaced by this one endpoint on port 0, so the system picks a
  // free port; the real port is read only after Start, once the terminal is listening.
  explicit LiveTerminal(const std::string& address, term::Config config = {}) {
    config.listen = {term::Endpoint{address, 0}};
    terminal_ = std::make_unique<term::Terminal>(std::move(config));
    terminal_->Start();
    port_ = terminal_->ListeningEndpoints().at(0).port;
    // Kept as UTF-16 because the SDK's OpenLink takes a WideString.
    address_ = text::Utf8ToUtf16(address);
  }
  term::Terminal* operator->() { return terminal_.get(); }
  const WideString& Address() const { return address_; }
  std::int32_t Port() const { return port_; }
  // Anything OpenLink returns other than kFalse counts as a successful link.
  bool Open(TCZvTerm& sdk) const { return sdk.OpenLink(address_, port_) != kFalse; }

 private:
  std::unique_ptr<term::Terminal> terminal_;
  WideString address_;
  std::int32_t port_ = 0;
};

// A default Config whose only change is the fault set.
term::Config WithFaults(term::Faults faults) {
  term::Config config;
  config.faults = std::move(faults);
  return config;
}

// Faults with one of the per-request faults set to `request`.
term::Faults FaultAt(int term::Faults::*fault, int request) {
  term::Faults faults;
  faults.*fault = request;
  return faults;
}

// Truncates to whole milliseconds, so a wait just under a bound compares as below it.
milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// For what the test cannot wait on directly (a Goodbye gets no reply).
template <typename Predicate>
bool Eventually(Predicate predicate) {
  // Polls every 10 ms for up to two seconds, then checks once more after the deadline so a
  // predicate that turns true at the very end still counts.
  for (auto until = Clock::now() + std::chrono::seconds(2); Clock::now() < until;) {
    if (predicate()) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return predicate();
}

// A folder of the test's own, gone with the test. Declared before the
// terminal, it outlives it: Windows cannot remove a file still in use.
class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    // The random suffix keeps folders of concurrent runs apart; create_directories throws if the
    // folder cannot be made.
    path_ = std::filesystem::temp_directory_path() / ("zvsdk-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
  }
  std::filesystem::path operator/(const char* name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Binary mode returns the line endings exactly as the terminal wrote them.
std::string FileText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

TEST(SdkWithTerminal, EveryOperationDoesWhatItSays) {
  term::Config config;
  // In order: firmware, product, device text, vendor, serial. The device text is given as UTF-8
  // bytes and checked below as UTF-16; the literal is split because a hex escape would otherwise
  // swallow the following hex digit 'a'.
  config.identity = {"FW 9.1", "QX-1", "Hall \xc3\xa9" "ast", "Maker", "SN42"};
  LiveTerminal terminal("127.0.4.1", config);
  TCZvTerm sdk;
  ASSERT_TRUE(terminal.Open(sdk));
  WideString text;
  EXPECT_TRUE(sdk.ReadFirmwareVersion(1, text));
  EXPECT_EQ(text, u"FW 9.1");
  EXPECT_TRUE(sdk.ReadProductName(1, text));
  EXPECT_EQ(text, u"QX-1");
  EXPECT_TRUE(sdk.ReadDeviceText(1, text));
  EXPECT_EQ(text, u"Hall \u00e9ast");
  EXPECT_TRUE(sdk.ReadVendorName(text));
  EXPECT_EQ(text, u"Maker");
  EXPECT_TRUE(sdk.ReadSerialNumber(1, text));
  EXPECT_EQ(text, u"SN42");

  // 0 disables the terminal and -1 enables it again, as Enabled confirms each time.
  EXPECT_TRUE(sdk.SetTerminalEnabled(1, 0));
  EXPECT_FALSE(terminal->Enabled());
  EXPECT_TRUE(sdk.SetTerminalEnabled(1, -1));
  EXPECT_TRUE(terminal->Enabled());
  EXPECT_TRUE(sdk.WriteOption(1, u"ZVWIFI", u"1"));
  EXPECT_EQ(terminal->Option("ZVWIFI"), "1");
  EXPECT_TRUE(sdk.ReadOption(1, u"ZVWIFI", text));
  EXPECT_EQ(text, u"1");
  // A missing key fails and clears the output rather than leaving the earlier "1".
  EXPECT_FALSE(sdk.ReadOption(1, u"NO SUCH KEY", text));
  EXPECT_EQ(text, u"");
  sdk.CloseLink();

  // One request per operation, counted by the terminal.
  ASSERT_TRUE(Eventually([&] { return terminal->GetStats().per_operation.count("CloseLink") == 1; }));
  // CloseLink sends a Goodbye that gets no reply, so the stats are read only once the terminal has
  // counted it.
  const term::Stats stats = terminal->GetStats();
  EXPECT_EQ(stats.connections, 1u);
  for (const char* operation : {"OpenLink", "ReadFirmwareVersion", "ReadProductName",
                                "ReadDeviceText", "ReadVendorName", "ReadSerialNumber", "CloseLink"})
    EXPECT_EQ(stats.per_operation.at(operation), 1u) << operation;
  EXPECT_EQ(stats.per_operation.at("SetTerminalEnabled"), 2u);
  EXPECT_EQ(stats.per_operation.at("ReadOption"), 2u);
  // Twelve is the seven single operations listed, plus two SetTerminalEnabled, two ReadOption and
  // the one WriteOption.
  EXPECT_EQ(stats.requests, 12u);
}

// The tool's whole pass, as the technician runs it, leaves both options on
// in the terminal's state file; the terminal then comes back and Connect
// works again without a CloseLink.
TEST(SdkWithTerminal, FullPassLeavesBothOptionsOnInTheStateFile) {
  const TempFolder folder;
  const std::filesystem::path state = folder / "state";
  term::Config config;
  config.state_file = state;
  // A 300 ms restart keeps the terminal down briefly, well inside the three seconds the reconnect
  // loop below allows.
  config.restart_ms = 300;
  LiveTerminal terminal("127.0.4.2", config);
  TCZvTerm sdk;
  WideString value;
  ASSERT_TRUE(terminal.Open(sdk));
  ASSERT_TRUE(sdk.SetTerminalEnabled(1, 0));
  ASSERT_TRUE(sdk.WriteOption(1, u"WIFI", u"1"));
  ASSERT_TRUE(sdk.WriteOption(1, u"ZVWIFI", u"1"));
  ASSERT_TRUE(sdk.ReadOption(1, u"WIFI", value));
  EXPECT_EQ(value, u"1");
  ASSERT_TRUE(sdk.SetTerminalEnabled(1, -1));
  ASSERT_TRUE(sdk.RestartTerminal(1));

  const std::string content = FileText(state);
  // Prefixing "\n" lets the first line match too, and the surrounding newlines keep "WIFI=1" from
  // matching inside "ZVWIFI=1" or a longer value.
  EXPECT_NE(("\n" + content).find("\nWIFI=1\n"), std::string::npos) << content;
  EXPECT_NE(("\n" + content).find("\nZVWIFI=1\n"), std::string::npos) << content;

  EXPECT_FALSE(sdk.ReadOption(1, u"WIFI", value)) << "the restart ended the link";
  bool back = false;
  // Reopens on the same TCZvTerm with no CloseLink between, every 50 ms for up to three seconds.
  for (auto until = Clock::now() + std::chrono::seconds(3); !back && Clock::now() < until;) {
    back = terminal.Open(sdk);
    if (!back) std::this_thread::sleep_for(milliseconds(50));
  }
  ASSERT_TRUE(back);
  EXPECT_TRUE(sdk.ReadOption(1, u"ZVWIFI", value));
  EXPECT_EQ(value, u"1");
  // Enabled was turned back on before the restart and is still on after it.
  EXPECT_TRUE(terminal->Enabled());
}

TEST(SdkWithTerminal, RefusalsAreFalseAndChangeNothing) {
  term::Faults faults;
  // An entry is an operation name, or operation:key to refuse only that key; read_only blocks
  // writes to WIFI separately from the refusal list.
  faults.refuse = {"WriteOption:ZVWIFI", "RestartTerminal", "ReadSerialNumber"};
  faults.read_only = {"WIFI"};
  LiveTerminal terminal("127.0.4.3", WithFaults(faults));
  TCZvTerm sdk;
  ASSERT_TRUE(terminal.Open(sdk));
  WideString text = u"stale";
  EXPECT_FALSE(sdk.WriteOption(1, u"WIFI", u"1"));
  EXPECT_FALSE(sdk.WriteOption(1, u"ZVWIFI", u"1"));
  EXPECT_EQ(terminal->Option("WIFI"), "0");
  EXPECT_EQ(terminal->Option("ZVWIFI"), "0");
  EXPECT_FALSE(sdk.ReadSerialNumber(1, text));
  // A refused read clears the output instead of leaving "stale".
  EXPECT_EQ(text, u"");
  EXPECT_FALSE(sdk.RestartTerminal(1));
  EXPECT_TRUE(sdk.WriteOption(1, u"OTHER", u"1")) << "the link survives every refusal";

  faults.refuse = {"OpenLink"};
  // A second terminal on the same address; port 0 gives it its own port, so it can run beside the
  // first.
  LiveTerminal refusing("127.0.4.3", WithFaults(faults));
  EXPECT_FALSE(refusing.Open(sdk));
  // The failed OpenLink left no link, so this call fails too.
  EXPECT_FALSE(sdk.ReadVendorName(text));
}

TEST(SdkWithTerminal, WrongMachineNumberIsFalse) {
  LiveTerminal terminal("127.0.4.4");
  TCZvTerm sdk;
  ASSERT_TRUE(terminal.Open(sdk));
  WideString text;
  // This terminal answers to machine 1; a request for machine 2 fails and changes nothing.
  EXPECT_FALSE(sdk.SetTerminalEnabled(2, 0));
  EXPECT_TRUE(terminal->Enabled());
  EXPECT_FALSE(sdk.WriteOption(2, u"WIFI", u"1"));
  EXPECT_EQ(terminal->Option("WIFI"), "0");
  EXPECT_FALSE(sdk.ReadFirmwareVersion(2, text));
  EXPECT_FALSE(sdk.RestartTerminal(2));
  EXPECT_TRUE(sdk.ReadVendorName(text)) << "machine 0 is whichever terminal answers";
  EXPECT_TRUE(sdk.ReadFirmwareVersion(1, text));
}

TEST(SdkWithTerminal, CallsWithoutALinkSendNothing) {
  LiveTerminal terminal("127.0.4.5");
  TCZvTerm sdk;
  WideString text;
  EXPECT_FALSE(sdk.SetTerminalEnabled(1, 0));
  EXPECT_FALSE(sdk.WriteOption(1, u"WIFI", u"1"));
  EXPECT_FALSE(sdk.ReadOption(1, u"WIFI", text));
  EXPECT_FALSE(sdk.RestartTerminal(1));
  EXPECT_FALSE(sdk.ReadVendorName(text));
  sdk.CloseLink();
  // The library version needs no link and is compared with the SDK's own kLibraryVersion.
  EXPECT_TRUE(sdk.ReadLibraryVersion(text));
  EXPECT_EQ(text, kLibraryVersion);
  const term::Stats stats = terminal->GetStats();
  EXPECT_EQ(stats.connections, 0u);
  // No connection and no bytes: none of the calls above, CloseLink included, reached the terminal.
  EXPECT_EQ(stats.bytes_in, 0u);
}

TEST(SdkWithTerminal, FullTerminalIsBusyAndOpenLinkFalse) {
  term::Config config;
  config.max_clients = 1;
  LiveTerminal terminal("127.0.4.6", config);
  TCZvTerm first, second;
  ASSERT_TRUE(terminal.Open(first));
  EXPECT_FALSE(terminal.Open(second));
  first.CloseLink();
  bool admitted = false;
  // Up to 40 tries 25 ms apart, about one second, since the slot frees only once the terminal has
  // handled the first link's goodbye.
  for (int i = 0; i < 40 && !admitted; ++i) {
    admitted = terminal.Open(second);
    if (!admitted) std::this_thread::sleep_for(milliseconds(25));
  }
  EXPECT_TRUE(admitted) << "the place is free once the first link has said goodbye";
}

TEST(SdkWithTerminal, SlowRepliesWithinTheLimitAreFine) {
  term::Faults faults;
  // Each reply waits 300 ms; the test relies on that being inside the SDK's reply limit.
  faults.delay_ms = 300;
  LiveTerminal terminal("127.0.4.7", WithFaults(faults));
  TCZvTerm sdk;
  ASSERT_TRUE(terminal.Open(sdk));
  WideString text;
  EXPECT_TRUE(sdk.ReadSerialNumber(1, text));
}

// The optional lets each test build its terminal with its own faults; sdk_, declared after
// terminal_, is destroyed first.
class SdkTransportFaults : public testing::Test {
 protected:
  // A terminal with these faults on `address`, and the SDK linked to it.
  void LinkTo(const std::string& address, term::Faults faults) {
    terminal_.emplace(address, WithFaults(std::move(faults)));
    ASSERT_TRUE(terminal_->Open(sdk_));
  }
  // Reaches the Terminal through LiveTerminal's operator->.
  term::Terminal* terminal() { return terminal_->operator->(); }

  std::optional<LiveTerminal> terminal_;
  TCZvTerm sdk_;
  WideString text_ = u"stale";
};

// Nothing listening: the refusal comes back at once, on Windows too.
TEST_F(SdkTransportFaults, RefusedPortIsFalseWithin100ms) {
  std::int32_t port = 0;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address_v4("127.0.4.8"), 0});
    // The probe only reserves a free port number; it closes at the end of the scope, leaving
    // nothing listening there.
    port = probe.local_endpoint().port();
  }
  // Three attempts, each timed, so one fast refusal cannot pass by chance.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto started = Clock::now();
    EXPECT_FALSE(sdk_.OpenLink(u"127.0.4.8", port));
    EXPECT_LT(Since(started), milliseconds(100));
  }
}

TEST_F(SdkTransportFaults, StalledHandshakeIsFalseWithinTheOpenLimit) {
  term::Faults faults;
  faults.stall = true;
  LiveTerminal terminal("127.0.4.9", WithFaults(faults));
  const auto started = Clock::now();
  EXPECT_FALSE(terminal.Open(sdk_));
  // 50 ms of slack below kOpenLimit allows for timer granularity; 3500 ms is the ceiling.
  EXPECT_GE(Since(started), sdk::kOpenLimit - milliseconds(50));
  EXPECT_LE(Since(started), milliseconds(3500));
}

TEST_F(SdkTransportFaults, StalledReplyIsFalseWithinTheReplyLimitAndEndsTheLink) {
  // Request 1 is the Hello, so the stall hits request 2, the ReadFirmwareVersion.
  LinkTo("127.0.4.10", FaultAt(&term::Faults::stall_at, 2));
  auto started = Clock::now();
  EXPECT_FALSE(sdk_.ReadFirmwareVersion(1, text_));
  EXPECT_GE(Since(started), sdk::kReplyLimit - milliseconds(50));
  EXPECT_LE(Since(started), milliseconds(5500));
  EXPECT_EQ(text_, u"");
  // A snapshot of bytes received, to show the next call sends nothing.
  const std::uint64_t bytes_in = terminal()->GetStats().bytes_in;
  started = Clock::now();
  EXPECT_FALSE(sdk_.ReadSerialNumber(1, text_));
  EXPECT_LT(Since(started), milliseconds(50)) << "no link any more";
  EXPECT_EQ(terminal()->GetStats().bytes_in, bytes_in) << "nothing sent";
}

TEST_F(SdkTransportFaults, DroppedConnectionIsFalseAndEndsTheLink) {
  // Request 1 is the Hello, 2 the SetTerminalEnabled that succeeds, 3 the WriteOption that is
  // dropped.
  LinkTo("127.0.4.11", FaultAt(&term::Faults::drop_at, 3));
  EXPECT_TRUE(sdk_.SetTerminalEnabled(1, 0));
  const auto started = Clock::now();
  EXPECT_FALSE(sdk_.WriteOption(1, u"WIFI", u"1"));
  EXPECT_LT(Since(started), milliseconds(1000));
  EXPECT_FALSE(sdk_.SetTerminalEnabled(1, -1));
  EXPECT_EQ(terminal()->GetStats().connections, 1u) << "no reconnect behind the caller's back";
}

TEST_F(SdkTransportFaults, GarbledReplyRaisesAndEndsTheLink) {
  LinkTo("127.0.4.12", FaultAt(&term::Faults::garble_at, 2));
  // A garbled reply throws EOleException instead of returning false; ADD_FAILURE runs only if the
  // call returns.
  try {
    sdk_.ReadProductName(1, text_);
    ADD_FAILURE() << "no exception";
  } catch (const EOleException& error) {
    EXPECT_EQ(error.ErrorCode(), kStatusFail);
    EXPECT_EQ(error.Message(), u"The terminal sent an invalid reply");
  }
  EXPECT_EQ(text_, u"");
  EXPECT_FALSE(sdk_.ReadProductName(1, text_));
  // Two requests: the Hello and the garbled ReadProductName; the second ReadProductName sent
  // nothing because the link had ended.
  EXPECT_EQ(terminal()->GetStats().requests, 2u);

  // A garbled answer to the Hello: whatever that is, it is not our terminal.
  LiveTerminal garbling("127.0.4.12", WithFaults(FaultAt(&term::Faults::garble_at, 1)));
  EXPECT_FALSE(garbling.Open(sdk_));
}

}  // namespace
}  // namespace zv
