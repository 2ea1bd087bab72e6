// zvfleet and the keyed link: --keys, ZVFLEET_KEYS, --allow-unkeyed, the
// key results and columns, set-key, and the bytes on the wire.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fleet/fleet.h"
#include "keyed/key.h"
#include "report_reader.h"
#include "terminal/terminal.h"

namespace zv::fleet {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct FleetRun {
  int status = -1;
  std::string out, err;
  double seconds = 0;
};

FleetRun Fleet(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  FleetRun run;
  const auto start = std::chrono::steady_clock::now();
  run.status = RunFleet(args, Console{out, err, false, nullptr, nullptr, {}, {}});
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.out = out.str();
  run.err = err.str();
  return run;
}

std::string TempPath(const std::string& name) {
  return (std::filesystem::path(::testing::TempDir()) / name).string();
}

// A key file only its owner may read, as every program asks.
std::string KeyFile(const std::string& name, const std::string& lines) {
  const std::string path = TempPath(name);
  std::filesystem::remove(path);
  std::ofstream(path, std::ios::binary) << lines;
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);
  return path;
}

std::string Line(const std::string& target, const keyed::Key& key) { return target + " " + keyed::KeyText(key) + "\n"; }

struct TerminalKeys {
  std::optional<keyed::Key> key;  // none: an unkeyed terminal
  bool allow_unkeyed = false;
};

std::unique_ptr<term::Terminal> StartTerminal(const std::string& address, const TerminalKeys& keys,
                                              term::Faults faults = {},
                                              std::optional<std::filesystem::path> state = std::nullopt) {
  term::Config config;
  config.listen = {{address, 4370}};
  config.restart_ms = 0;
  config.faults = std::move(faults);
  config.state_file = std::move(state);
  if (keys.key) {
    config.keys = std::make_shared<const keylink::KeyRing>(
        keylink::KeyRing::ForTarget(address, keyed::KeyText(*keys.key)));
  }
  config.allow_unkeyed = keys.allow_unkeyed;
  auto terminal = std::make_unique<term::Terminal>(config);
  terminal->Start();
  return terminal;
}

std::uint64_t Calls(const term::Terminal& terminal, const std::string& operation) {
  const term::Stats stats = terminal.GetStats();
  const auto entry = stats.per_operation.find(operation);
  return entry == stats.per_operation.end() ? 0 : entry->second;
}

// The one row of a CSV report.
std::map<std::string, std::string> OnlyRow(const std::string& report) {
  const auto rows = test::ReadCsv(test::ReadFile(report));
  EXPECT_EQ(rows.size(), 1u);
  return rows.empty() ? std::map<std::string, std::string>{} : rows[0];
}

void SetVariable(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

// Each pairing of what zvfleet holds with what the terminal holds: the one
// that fits enables it; each that does not is named for what to mend,
// within a second, with nothing written.
TEST(FleetKeys, EachPairingOfKeysGivesItsResultAndOnlyTheRightKeyWrites) {
  const keyed::Key key = keyed::NewKey(), other = keyed::NewKey();
  struct Case {
    const char* name;
    std::string address;
    bool terminal_keyed;
    std::optional<keyed::Key> fleet_key;  // none: no --keys
    std::string result, keyed, key_id;
  };
  const std::vector<Case> cases = {
      {"right key", "127.69.1.1", true, key, "enabled", "true", keyed::KeyId(key)},
      {"no key held", "127.69.1.2", true, std::nullopt, "needs a key", "", ""},
      {"wrong key", "127.69.1.3", true, other, "wrong key", "true", keyed::KeyId(other)},
      {"terminal without a key", "127.69.1.4", false, key, "has no key", "true", keyed::KeyId(key)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto terminal = StartTerminal(c.address, {c.terminal_keyed ? std::optional(key) : std::nullopt});
    const std::string report = TempPath("zvfleet-keys-pairing.csv");
    std::vector<std::string> args = {"enable-wifi", c.address, "--report", report};
    if (c.fleet_key) {
      args.push_back("--keys");
      args.push_back(KeyFile("pairing.keys", Line(c.address, *c.fleet_key)));
    }
    const FleetRun run = Fleet(args);
    const auto row = OnlyRow(report);
    EXPECT_EQ(row.at("result"), c.result) << run.out << run.err;
    EXPECT_EQ(row.at("keyed"), c.keyed);
    EXPECT_EQ(row.at("key_id"), c.key_id);
    if (c.result == "enabled") {
      EXPECT_EQ(run.status, kExitSucceeded);
      EXPECT_EQ(terminal->Option("WIFI"), "1");
      EXPECT_THAT(run.out, HasSubstr("[keyed, key " + keyed::KeyId(key) + "]"));
    } else {
      EXPECT_EQ(run.status, kExitFailed);
      EXPECT_EQ(row.at("reason"), c.result);
      EXPECT_EQ(Calls(*terminal, "WriteOption"), 0u);
      EXPECT_EQ(Calls(*terminal, "SetTerminalEnabled"), 0u);
      EXPECT_LT(run.seconds, 1.0);
    }
  }
}

// A site in migration: the terminals the key file names are keyed, the
// others unkeyed only when asked for, and a terminal that takes both says so.
TEST(FleetKeys, PlanSaysWhichTerminalsAreKeyedAndAMigrationIsAskedForAndReported) {
  const keyed::Key key = keyed::NewKey();
  auto migrating = StartTerminal("127.69.2.1", {key, true});
  auto unkeyed = StartTerminal("127.69.2.2", {});
  const std::string keys = KeyFile("migration.keys", Line("127.69.2.1", key));

  const FleetRun refused = Fleet({"plan", "127.69.2.1-127.69.2.2", "--keys", keys});
  EXPECT_EQ(refused.status, kExitUsage);
  EXPECT_THAT(refused.err, HasSubstr("1 terminal has no key in --keys"));
  EXPECT_THAT(refused.err, HasSubstr("(127.69.2.2)"));
  EXPECT_THAT(refused.err, HasSubstr("--allow-unkeyed"));
  EXPECT_EQ(migrating->GetStats().connections + unkeyed->GetStats().connections, 0u);

  const std::string report = TempPath("zvfleet-keys-migration.csv");
  const FleetRun plan = Fleet({"plan", "127.69.2.1-127.69.2.2", "--keys", keys, "--allow-unkeyed", "--report", report});
  EXPECT_EQ(plan.status, kExitSucceeded) << plan.out << plan.err;
  EXPECT_THAT(plan.out, HasSubstr("[keyed, key " + keyed::KeyId(key) + "; the terminal allows unkeyed links too]"));
  EXPECT_THAT(plan.out, HasSubstr("[unkeyed]"));
  const auto rows = test::ReadCsv(test::ReadFile(report));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("keyed"), "true");
  EXPECT_EQ(rows[0].at("allows_unkeyed"), "true");
  EXPECT_EQ(rows[1].at("keyed"), "false");
  EXPECT_EQ(rows[1].at("key_id"), "");
  EXPECT_EQ(rows[1].at("allows_unkeyed"), "");

  const FleetRun alone = Fleet({"plan", "127.69.2.2", "--allow-unkeyed"});
  EXPECT_EQ(alone.status, kExitUsage);
  EXPECT_THAT(alone.err, HasSubstr("goes with --keys"));
}

// Where keys come from: a file named by --keys or by ZVFLEET_KEYS, never a
// key itself, and never a file others may read; a bad file stops the run
// before anything is contacted, and no message repeats a key.
TEST(FleetKeys, KeysComeFromAFileOnlyItsOwnerMayRead) {
  const keyed::Key key = keyed::NewKey();
  const std::string key_text = keyed::KeyText(key);
  auto terminal = StartTerminal("127.69.3.1", {key});
  const std::string good = KeyFile("source-good.keys", Line("127.69.3.1", key));
  const std::string bad_line = KeyFile("source-bad.keys", Line("127.69.3.1", key) + "127.69.3.9 zvk1-short\n");
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string variable;
    int status;
    std::string said;
  };
  std::vector<Case> cases = {
      {"ZVFLEET_KEYS names the file", {}, good, kExitSucceeded, "[keyed, key " + keyed::KeyId(key) + "]"},
      {"--keys wins over ZVFLEET_KEYS", {"--keys", good}, bad_line, kExitSucceeded, "[keyed"},
      {"a key in ZVFLEET_KEYS", {}, key_text, kExitUsage, "ZVFLEET_KEYS holds a key, not the name of a key file"},
      {"a key for --keys", {"--keys", key_text}, "", kExitUsage, "--keys holds a key"},
      {"a bad line", {"--keys", bad_line}, "", kExitUsage, "line 2"},
      {"no such file", {"--keys", TempPath("no-such.keys")}, "", kExitUsage, "no-such.keys"},
  };
#ifndef _WIN32
  const std::string shared = KeyFile("source-shared.keys", Line("127.69.3.1", key));
  std::filesystem::permissions(shared, std::filesystem::perms::group_read, std::filesystem::perm_options::add);
  cases.push_back({"a file others may read", {"--keys", shared}, "", kExitUsage, "chmod 600"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetVariable("ZVFLEET_KEYS", c.variable);
    const std::uint64_t links = terminal->GetStats().connections;
    std::vector<std::string> args = {"info", "127.69.3.1"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const FleetRun run = Fleet(args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_THAT(run.out + run.err, HasSubstr(c.said));
    EXPECT_THAT(run.out + run.err, Not(HasSubstr(key_text.substr(5))));
    if (c.status == kExitUsage) {
      EXPECT_EQ(terminal->GetStats().connections, links);
    }
  }
  SetVariable("ZVFLEET_KEYS", "");
}

// set-key as docs/protocol.md 14.8 has it, stopped by a link dropped at
// each step: the report says which keys open the terminal, and they do
// (the terminal started again from its state); --retry finishes it; then
// only the new key opens it, and one more run changes nothing. The new
// keys are derived from a site key and the serial, so the old link also
// reads the serial: SetKey is its 4th request (Hello, handshake, serial),
// and on the new key's link the state read after the commit is its 5th.
TEST(FleetKeys, SetKeyLeavesATerminalReachableWhereverItStopsAndFinishesOnRetry) {
  struct Case {
    int drop_at;  // 0: nothing stops it
    std::string result, step, reachable_with;
    bool old_opens, new_opens;
  };
  const std::vector<Case> cases = {
      {4, "failed", "set key", "old key", true, false},
      {5, "failed", "commit key", "new key", false, true},
      {0, "key set", "", "new key", false, true},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("drop at " + std::to_string(c.drop_at));
    const keyed::Key old_key = keyed::NewKey(), site_key = keyed::NewKey();
    const std::string address = "127.69.4." + std::to_string(++row);
    const std::filesystem::path folder = TempPath("zvfleet-set-key-" + std::to_string(row));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path state = folder / "terminal.state";
    const std::string old_keys = KeyFile("rotation-old.keys", Line(address, old_key));
    const std::string new_keys =
        KeyFile("rotation-new-" + std::to_string(row) + ".keys", address + " site " + keyed::KeyText(site_key) + "\n");
    const std::string new_id = keyed::KeyId(*keyed::DeriveTerminalKey(site_key, term::OwnSerial(address, true)));
    const auto opens = [&](const std::string& keys) {
      return Fleet({"info", address, "--keys", keys}).status == kExitSucceeded;
    };
    const std::string first_report = TempPath("zvfleet-set-key-1.csv");
    {
      term::Faults drop;
      drop.drop_at = c.drop_at;
      auto terminal = StartTerminal(address, {old_key}, drop, state);
      const FleetRun first =
          Fleet({"set-key", address, "--keys", old_keys, "--new-keys", new_keys, "--report", first_report});
      EXPECT_EQ(first.status, c.drop_at ? kExitFailed : kExitSucceeded) << first.out << first.err;
      const auto report = OnlyRow(first_report);
      EXPECT_EQ(report.at("result"), c.result);
      EXPECT_EQ(report.at("step"), c.step);
      EXPECT_EQ(report.at("reachable_with"), c.reachable_with);
      EXPECT_EQ(report.at("key_id"), keyed::KeyId(old_key));
      EXPECT_EQ(report.at("new_key_id"), new_id);
    }
    auto terminal = StartTerminal(address, {old_key}, {}, state);  // the same terminal, started again
    EXPECT_EQ(opens(old_keys), c.old_opens);
    EXPECT_EQ(opens(new_keys), c.new_opens);
    const FleetRun retry = Fleet({"set-key", "--retry", first_report, address, "--keys", old_keys, "--new-keys",
                                  new_keys});
    EXPECT_EQ(retry.status, kExitSucceeded) << retry.out << retry.err;
    EXPECT_THAT(retry.out, HasSubstr(c.drop_at == 4 ? "key set" : "key already set"));
    EXPECT_THAT(retry.out, HasSubstr("reachable with the new key"));
    EXPECT_FALSE(opens(old_keys));
    EXPECT_TRUE(opens(new_keys));
  }
}

TEST(FleetKeys, SetKeyNeedsBothKeyFilesAndAKeyForEveryTerminal) {
  const keyed::Key key = keyed::NewKey();
  const std::string keys = KeyFile("set-key-args.keys", Line("127.69.5.1", key));
  const std::string other = KeyFile("set-key-args-new.keys", Line("127.69.5.1", keyed::NewKey()));
  SetVariable("ZVFLEET_KEYS", "");
  for (const auto& [words, said] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"127.69.5.1", "--new-keys", other}, "needs the terminals' current keys"},
           {{"127.69.5.1", "--keys", keys}, "needs the new keys"},
           {{"127.69.5.1-127.69.5.2", "--keys", keys, "--new-keys", other}, "first key at the terminal itself"},
           {{"127.69.5.1", "--keys", keys, "--new-keys", other, "--allow-unkeyed"}, "--allow-unkeyed"},
       }) {
    std::vector<std::string> args = {"set-key"};
    args.insert(args.end(), words.begin(), words.end());
    const FleetRun run = Fleet(args);
    EXPECT_EQ(run.status, kExitUsage) << said;
    EXPECT_THAT(run.err, HasSubstr(said));
  }
}

TEST(FleetKeys, NewKeyPrintsOneFreshKeyInItsTextForm) {
  const FleetRun first = Fleet({"new-key"}), second = Fleet({"new-key"});
  ASSERT_EQ(first.status, kExitSucceeded);
  ASSERT_EQ(first.out.size(), keyed::kKeyTextSize + 1);
  EXPECT_EQ(first.out.back(), '\n');
  keyed::Key key;
  EXPECT_EQ(keyed::ParseKeyText(first.out.substr(0, keyed::kKeyTextSize), key), keyed::KeyTextError::None);
  EXPECT_NE(first.out, second.out);
  EXPECT_EQ(Fleet({"new-key", "10.0.0.1"}).status, kExitUsage);
}

// Copies bytes between a client and a terminal, link by link, and keeps
// what went each way. Accepts on a thread of its own (asynchronously, so
// that closing ends it); each direction of a link is copied by a thread
// that ends when either side closes.
class RecordingProxy {
 public:
  RecordingProxy(const std::string& listen, const std::string& terminal)
      : acceptor_(io_, {asio::ip::make_address(listen), 4370}), terminal_(asio::ip::make_address(terminal), 4370) {
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~RecordingProxy() {
    asio::post(io_, [this] { acceptor_.close(); });
    thread_.join();
    std::lock_guard lock(mutex_);
    for (const auto& socket : sockets_) {
      asio::error_code ignored;
      socket->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    }
    for (std::thread& pump : pumps_) pump.join();
  }
  std::string Bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  using Socket = std::shared_ptr<asio::ip::tcp::socket>;
  void Accept() {
    acceptor_.async_accept([this](asio::error_code error, asio::ip::tcp::socket accepted) {
      if (error) return;
      auto client = std::make_shared<asio::ip::tcp::socket>(std::move(accepted));
      auto upstream = std::make_shared<asio::ip::tcp::socket>(io_);
      upstream->connect(terminal_, error);
      if (!error) {
        std::lock_guard lock(mutex_);
        sockets_.push_back(client);
        sockets_.push_back(upstream);
        pumps_.emplace_back([this, client, upstream] { Pump(client, upstream); });
        pumps_.emplace_back([this, client, upstream] { Pump(upstream, client); });
      }
      Accept();
    });
  }
  void Pump(const Socket& from, const Socket& to) {
    char buffer[4096];
    for (;;) {
      asio::error_code error;
      const std::size_t n = from->read_some(asio::buffer(buffer), error);
      if (error) break;
      {
        std::lock_guard lock(mutex_);
        bytes_.append(buffer, n);
      }
      asio::write(*to, asio::buffer(buffer, n), error);
      if (error) break;
    }
    asio::error_code ignored;
    to->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  const asio::ip::tcp::endpoint terminal_;
  std::mutex mutex_;
  std::string bytes_;
  std::vector<Socket> sockets_;
  std::vector<std::thread> pumps_;
  std::thread thread_;
};

// Everything on the wire of a keyed enable-wifi (Hello, handshake, then
// sealed frames) holds no option name and none of the texts read; the same
// pass unkeyed shows them, so the check can fail.
TEST(FleetKeys, NoOptionNameOrValueCrossesAKeyedLinkInTheClear) {
  const keyed::Key key = keyed::NewKey();
  term::Config config;
  config.listen = {{"127.69.7.2", 4370}, {"127.69.7.4", 4370}};
  config.restart_ms = 0;
  config.keys = std::make_shared<const keylink::KeyRing>(keylink::KeyRing::ForTarget("127.69.7.2", keyed::KeyText(key)));
  term::Terminal terminals(config);
  terminals.Start();
  const std::vector<std::string> clear = {"WIFI", "ZVWIFI", term::Identity{}.firmware, term::Identity{}.device_text};
  std::string keyed_bytes, unkeyed_bytes;
  {
    RecordingProxy proxy("127.69.7.1", "127.69.7.2");
    const FleetRun run = Fleet({"enable-wifi", "127.69.7.1", "--keys", KeyFile("wire.keys", Line("127.69.7.1", key))});
    EXPECT_EQ(run.status, kExitSucceeded) << run.out << run.err;
    keyed_bytes = proxy.Bytes();
  }
  {
    RecordingProxy proxy("127.69.7.3", "127.69.7.4");
    EXPECT_EQ(Fleet({"info", "127.69.7.3"}).status, kExitSucceeded);
    unkeyed_bytes = proxy.Bytes();
  }
  EXPECT_EQ(terminals.Option("127.69.7.2:4370", "WIFI"), "1");
  EXPECT_GT(keyed_bytes.size(), 500u);
  for (const std::string& text : clear) {
    EXPECT_THAT(keyed_bytes, Not(HasSubstr(text)));
    EXPECT_THAT(unkeyed_bytes, HasSubstr(text));
  }
}

}  // namespace
}  // namespace zv::fleet
