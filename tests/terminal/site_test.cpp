// One Terminal serving a site: each address a terminal of its own.
#include "terminal/terminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "raw_client.h"
#include "terminal/state_file.h"

namespace zv::term {
namespace {

using proto::InfoItem;
using proto::Status;
using namespace testing;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Three terminals, A, B and C, in one process.
class SiteOfThree : public ::testing::Test {
 protected:
  // Port 0 on three distinct loopback addresses, with a 400 ms restart pause that the restart test
  // below measures against.
  SiteOfThree() {
    Config config;
    config.listen = {{"127.0.7.1", 0}, {"127.0.7.2", 0}, {"127.0.7.3", 0}};
    config.restart_ms = 400;
    terminal_ = std::make_unique<Terminal>(config);
    terminal_->Start();
    // Taken after Start so the picked ports are known; the tests assume the order matches
    // config.listen, so index i is terminal A, B or C.
    endpoints_ = terminal_->ListeningEndpoints();
  }
  const Endpoint& At(int i) const { return endpoints_.at(static_cast<std::size_t>(i)); }
  std::string Address(int i) const { return At(i).address; }

  std::unique_ptr<Terminal> terminal_;
  std::vector<Endpoint> endpoints_;
};

TEST_F(SiteOfThree, AWriteChangesOnlyTheTerminalWritten) {
  RawClient client;
  ASSERT_TRUE(client.Link(At(1)));
  ASSERT_EQ(client.Call(WriteOption("WIFI", "1"))->status, Status::Ok);
  // The write went to B (index 1); A and C still hold the default "0".
  EXPECT_EQ(terminal_->Option(Address(0), "WIFI"), "0");
  EXPECT_EQ(terminal_->Option(Address(1), "WIFI"), "1");
  EXPECT_EQ(terminal_->Option(Address(2), "WIFI"), "0");
  RawClient other;
  ASSERT_TRUE(other.Link(At(2)));
  EXPECT_EQ(other.Call(ReadOption("WIFI"))->text, "0");
}

TEST_F(SiteOfThree, ADisableHoldsOnlyItsOwnTerminal) {
  RawClient a, b;
  ASSERT_TRUE(a.Link(At(0)) && b.Link(At(1)));
  ASSERT_EQ(b.Call(SetEnabled(false))->status, Status::Ok);
  EXPECT_TRUE(terminal_->Enabled(Address(0)));
  EXPECT_FALSE(terminal_->Enabled(Address(1)));
  // Enabled() with no address covers the whole site and is false as soon as any one terminal is
  // disabled.
  EXPECT_FALSE(terminal_->Enabled()) << "the site is not all in operation";
  // An enable on another terminal ends nothing here.
  ASSERT_EQ(a.Call(SetEnabled(true))->status, Status::Ok);
  // B stays disabled because only its own link's enable can end its disable.
  EXPECT_FALSE(terminal_->Enabled(Address(1)));
  ASSERT_EQ(b.Call(SetEnabled(true))->status, Status::Ok);
  EXPECT_TRUE(terminal_->Enabled());
}

TEST_F(SiteOfThree, ARestartEndsOnlyItsOwnLinksAndTurnsAwayOnlyItsAddress) {
  RawClient restarting, neighbour;
  ASSERT_TRUE(restarting.Link(At(0)) && neighbour.Link(At(1)));
  ASSERT_EQ(restarting.Call(Restart())->status, Status::Ok);
  const auto restarted = Clock::now();
  EXPECT_TRUE(restarting.SeesClose());

  RawClient early, beside;
  // The 100 ms connect must fail while A is inside its restart pause.
  EXPECT_FALSE(early.Connect(At(0), 100ms)) << "its own address turns links away";
  EXPECT_TRUE(beside.Link(At(2))) << "another terminal serves on";
  EXPECT_EQ(neighbour.Call(ReadOption("WIFI"))->text, "0") << "another terminal's link lives on";

  RawClient later;
  ASSERT_TRUE(WaitFor([&] { return later.Connect(At(0), 100ms); }));
  // 350 ms rather than the configured 400 leaves a margin for timer and scheduling slack.
  EXPECT_GE(Clock::now() - restarted, 350ms);
  EXPECT_EQ(terminal_->GetStats(Address(0)).restarts, 1u);
  EXPECT_EQ(terminal_->GetStats(Address(1)).restarts, 0u);
  // The site-wide figure sums the terminals: 1 + 0 + 0.
  EXPECT_EQ(terminal_->GetStats().restarts, 1u);
}

TEST_F(SiteOfThree, EachTerminalHasItsOwnSerialAndCounts) {
  std::set<std::string> serials;
  for (int i = 0; i < 3; ++i) {
    RawClient client;
    ASSERT_TRUE(client.Link(At(i)));
    // Terminal i gets i + 1 reads, so its request count differs from the others and shows that
    // counts are kept per terminal.
    for (int reads = 0; reads <= i; ++reads) {
      const auto reply = client.Call(ReadInfo(InfoItem::SerialNumber));
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->text, OwnSerial(Address(i), false));
      serials.insert(reply->text);
    }
  }
  EXPECT_EQ(serials.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // GetStats accepts "address:port" as well as a bare address.
    const Stats stats = terminal_->GetStats(Address(i) + ":" + std::to_string(At(i).port));
    EXPECT_EQ(stats.connections, 1u) << i;
    EXPECT_EQ(stats.requests, 1u + static_cast<unsigned>(i) + 1u) << i;  // handshake and reads
  }
  // Handshake plus reads per terminal: 1+1, 1+2 and 1+3 gives 2 + 3 + 4 = 9.
  EXPECT_EQ(terminal_->GetStats().requests, 2u + 3u + 4u);
  // An address that no terminal serves throws out_of_range instead of returning empty stats.
  EXPECT_THROW(terminal_->GetStats("127.0.7.9"), std::out_of_range);
}

TEST(OwnSerial, DistinctPerAddressAndTheSameForALoneTerminal) {
  struct Case {
    const char* address;
    bool lone;
    const char* serial;
  };
  const Case cases[] = {
      {"127.0.0.1", false, "ZV0000000001"},
      {"127.0.2.1", false, "ZV0000000513"},
      {"127.255.255.255", false, "ZV0016777215"},
      {"10.0.0.1", false, "ZV0167772161"},
      {"255.255.255.255", false, "ZV4294967295"},
      {"127.0.40.7", true, "ZV0000000001"},
  };
  for (const Case& c : cases) EXPECT_EQ(OwnSerial(c.address, c.lone), c.serial) << c.address;
}

// Groups, as site lines give them: each with its own identity and faults,
// next to terminals with the settings of the command line.
TEST(SiteGroups, EachGroupKeepsItsOwnSettings) {
  Config config;
  config.listen = {{"127.0.7.10", 0}};
  // A group with empty settings except read_only; the second group only renames and renumbers its
  // terminal.
  TerminalGroup locked{{{"127.0.7.11", 0}}, {}};
  locked.settings.faults.read_only = {"WIFI"};
  TerminalGroup named{{{"127.0.7.12", 0}}, {}};
  named.settings.identity.serial = "HB-8";
  named.settings.machine = 7;
  config.groups = {locked, named};
  Terminal terminal(config);
  terminal.Start();
  const auto endpoints = terminal.ListeningEndpoints();
  // Expected order: the listen endpoint first, then the groups in config order.
  ASSERT_EQ(endpoints.size(), 3u);

  RawClient plain, read_only, other;
  ASSERT_TRUE(plain.Link(endpoints[0]) && read_only.Link(endpoints[1]) && other.Link(endpoints[2]));
  EXPECT_EQ(plain.Call(WriteOption("WIFI", "1"))->status, Status::Ok);
  EXPECT_EQ(read_only.Call(WriteOption("WIFI", "1"))->status, Status::Refused);
  EXPECT_EQ(plain.Call(ReadInfo(InfoItem::SerialNumber))->text, OwnSerial("127.0.7.10", false));
  // The group's machine is 7, so the read must carry machine 7 to be answered.
  EXPECT_EQ(other.Call(ReadInfo(InfoItem::SerialNumber, 7))->text, "HB-8");
  // Asking for machine 1 on a terminal set to 7 is answered WrongMachine and not with a value.
  EXPECT_EQ(other.Call(ReadOption("WIFI", 1))->status, Status::WrongMachine);
}

// --state with several terminals: a folder, one file per terminal.
class StateFolderOfASite : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("zvterminal-site-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // The folder is removed but not created, so each test also checks that the Terminal makes the
    // folder itself.
    fs::remove_all(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  Config Site(const fs::path& state) const {
    Config config;
    config.listen = {{"127.0.8.1", 0}, {"127.0.8.2", 0}};
    config.state_file = state;
    return config;
  }

  fs::path folder_;
};

// Name of a terminal's file in the state folder: address, underscore, the port it was bound to.
std::string FileOf(const Endpoint& endpoint) { return endpoint.address + "_" + std::to_string(endpoint.port); }

TEST_F(StateFolderOfASite, EachTerminalKeepsItsOwnFileAcrossRuns) {
  std::vector<Endpoint> bound;
  {
    // config.state_file names a folder here, because more than one terminal is listed.
    Terminal site(Site(folder_));
    site.Start();
    bound = site.ListeningEndpoints();
    RawClient client;
    ASSERT_TRUE(client.Link(bound.at(1)));
    ASSERT_EQ(client.Call(WriteOption("ZVWIFI", "1"))->status, Status::Ok);
    // The file holds every option, not just the one written.
    EXPECT_EQ(ReadWhole(folder_ / FileOf(bound[1])), "WIFI=0\nZVWIFI=1\n");
    EXPECT_FALSE(fs::exists(folder_ / FileOf(bound[0]))) << "written on its first change only";
  }
  Config same_ports = Site(folder_);
  // Reusing the bound ports gives the same file names, so the second run finds the first run's
  // files.
  same_ports.listen = bound;
  Terminal again(same_ports);
  again.Start();
  // No file was written for .1, so it starts from the default "0".
  EXPECT_EQ(again.Option("127.0.8.1", "ZVWIFI"), "0");
  EXPECT_EQ(again.Option("127.0.8.2", "ZVWIFI"), "1");
}

// Two ports the system picks on one address are two terminals: each keeps
// its own file, named by the port it was given, and no write is lost to the
// other's.
TEST_F(StateFolderOfASite, TwoPickedPortsOnOneAddressKeepTwoFiles) {
  Config config = Site(folder_);
  config.listen = {{"127.0.8.3", 0}, {"127.0.8.3", 0}};
  Terminal site(config);
  site.Start();
  const std::vector<Endpoint> bound = site.ListeningEndpoints();
  // Distinct ports give distinct file names, so the two terminals cannot overwrite each other's
  // file.
  ASSERT_NE(bound[0].port, bound[1].port);
  RawClient first, second;
  ASSERT_TRUE(first.Link(bound[0]) && second.Link(bound[1]));
  ASSERT_EQ(first.Call(WriteOption("WIFI", "1"))->status, Status::Ok);
  ASSERT_EQ(second.Call(WriteOption("ZVWIFI", "1"))->status, Status::Ok);
  EXPECT_EQ(ReadWhole(folder_ / FileOf(bound[0])), "WIFI=1\nZVWIFI=0\n");
  EXPECT_EQ(ReadWhole(folder_ / FileOf(bound[1])), "WIFI=0\nZVWIFI=1\n");
}

// One folder, one process: a second site on the same folder (here in the
// same process, which the lock tells apart just the same) stops before it
// serves, and may start once the first has ended.
TEST_F(StateFolderOfASite, ASecondSiteOnTheSameFolderStopsBeforeServing) {
  auto first = std::make_unique<Terminal>(Site(folder_));
  first->Start();
  Config other = Site(folder_);
  other.listen = {{"127.0.8.4", 0}, {"127.0.8.5", 0}};
  {
    Terminal second(other);
    // StartError returns the message Start throws; the message must name the lock file and say it
    // is held.
    const std::string message = StartError(second);
    EXPECT_NE(message.find((folder_ / ".zvterminal.lock").string()), std::string::npos) << message;
    EXPECT_NE(message.find("held by another zvterminal"), std::string::npos) << message;
  }
  // Destroying the first site releases its lock, so the same config can start now.
  first.reset();
  Terminal later(other);
  EXPECT_NO_THROW(later.Start());
}

TEST(StateFolderFiles, TheUnusedAreNamedButNotTheLockOrTheUsed) {
  const fs::path folder = fs::temp_directory_path() / "zvterminal-unused-files";
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const char* name : {".zvterminal.lock", "127.0.8.1_4370", "127.0.8.1_4371", "127.0.8.1"})
    std::ofstream(folder / name) << "WIFI=1\n";
  // The lock and the names passed as in use are left out; the two leftover files are listed in the
  // order shown.
  EXPECT_EQ(UnusedStateFiles(folder, {"127.0.8.1_4370"}), (std::vector<std::string>{"127.0.8.1", "127.0.8.1_4371"}));
  fs::remove_all(folder);
}

TEST_F(StateFolderOfASite, ABadStateIsAClearErrorAndNothingIsServed) {
  fs::create_directories(folder_);
  std::ofstream(folder_ / "a file") << "WIFI=1\n";
  fs::create_directories(folder_ / "bad");
  std::ofstream(folder_ / "bad" / "127.0.8.2_4370") << "WIFI=1\nnonsense\n";
  struct Case {
    const char* name;
    fs::path state;
    std::string names;
    std::string message;
  };
  const Case cases[] = {
      {"a file where the folder belongs", folder_ / "a file", (folder_ / "a file").string(), "is a file"},
      {"a bad file in the folder", folder_ / "bad", (folder_ / "bad" / "127.0.8.2_4370").string(), "line 2: no '='"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = Site(c.state);
    // Fixed port 4370 so that the connect check below targets a known endpoint. Only .2 has a bad
    // file in the "bad" case, yet .1 must not be served either.
    config.listen = {{"127.0.8.1", 4370}, {"127.0.8.2", 4370}};
    Terminal terminal(config);
    const std::string message = StartError(terminal);
    EXPECT_NE(message.find(c.names), std::string::npos) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    RawClient client;
    // Start failed for the whole site, so nothing is listening on .1:4370.
    EXPECT_FALSE(client.Connect({"127.0.8.1", 4370}, 200ms)) << "the sound terminal is not served either";
  }
}

TEST(SiteScale, TooManyTerminalsAreRefusedBeforeAnyIsServed) {
  Config config;
  // Identical :0 endpoints do not clash, so only the count can stop the start here.
  config.listen.assign(kMaxTerminals + 1, Endpoint{"127.0.9.1", 0});
  Terminal terminal(config);
  EXPECT_NE(StartError(terminal).find("at most 65536"), std::string::npos);
}

}  // namespace
}  // namespace zv::term
