// The terminal's state file under SIGKILL: zvterminal is killed at random
// moments while two clients write options, a few hundred times over, and
// after every kill the file it left must load as the terminal loads it and
// hold, for every key, either the last value the terminal acknowledged or
// the one it was writing when it died. A torn, empty or missing file, a
// value from nowhere or a lost acknowledged write fails the test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "text/utf.h"
#include "sdk/zvterm_sdk.h"
#include "terminal/state_file.h"
#include "testing/zvload/child_process.h"

namespace zv::proof {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr char kAddress[] = "127.0.0.61";
constexpr std::int32_t kMachine = 1;

int EnvOr(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text ? std::atoi(text) : fallback;
}

// What the file may hold for one key: the acknowledged value, or the one a
// write was carrying when the terminal died (it may or may not have landed).
struct KeyState {
  std::optional<std::string> acknowledged;
  std::optional<std::string> in_flight;
};

class Model {
 public:
  void Start(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    keys_[key].in_flight = value;
  }
  void Acknowledge(const std::string& key) {
    std::lock_guard lock(mutex_);
    KeyState& state = keys_[key];
    state.acknowledged = state.in_flight;
    state.in_flight.reset();
  }
  // Checks the file against the model, then takes the file as the truth
  // for the next round (an in-flight write either landed or did not).
  void CheckAndSettle(const term::Options& file, int kill) {
    std::lock_guard lock(mutex_);
    for (auto& [key, state] : keys_) {
      const auto found = file.find(key);
      const std::optional<std::string> value =
          found == file.end() ? std::nullopt : std::optional<std::string>(found->second);
      if (state.in_flight) ++in_flight_;
      if (state.in_flight && value == state.in_flight) ++landed_unacknowledged_;
      EXPECT_TRUE(value == state.acknowledged || (state.in_flight && value == state.in_flight))
          << "kill " << kill << ", key " << key << ": file holds " << value.value_or("(nothing)")
          << ", acknowledged " << state.acknowledged.value_or("(nothing)") << ", in flight "
          << state.in_flight.value_or("(none)");
      state.acknowledged = value;
      state.in_flight.reset();
    }
    for (const auto& [key, value] : file)
      EXPECT_TRUE(keys_.count(key) || key == "WIFI" || key == "ZVWIFI")
          << "kill " << kill << ": key from nowhere: " << key;
  }
  void Begin(const term::Options& file) {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : file) keys_[key].acknowledged = value;
  }
  // How often a kill caught a write in flight, and how often that write had
  // reached the file before its acknowledgement reached the client: the
  // moments this test is about.
  int in_flight() const { return in_flight_; }
  int landed_unacknowledged() const { return landed_unacknowledged_; }

 private:
  std::mutex mutex_;
  std::map<std::string, KeyState> keys_;
  int in_flight_ = 0;
  int landed_unacknowledged_ = 0;
};

// Values of varied length with '=' and characters of two and three UTF-8
// bytes, so a torn write cannot pass for a whole one.
std::u16string RandomValue(std::mt19937& random, int round, int n) {
  static const std::u16string alphabet = u"abcXYZ0189=-_ \u00E9\u20AC";
  std::uniform_int_distribution<std::size_t> length(0, 300), pick(0, alphabet.size() - 1);
  // Built by appending: GCC 12 warns wrongly on "literal" + std::string here.
  std::string prefix(1, 'r');
  prefix.append(std::to_string(round)).append(1, 'n').append(std::to_string(n)).append(1, ':');
  std::u16string value = text::Utf8ToUtf16(prefix);
  for (std::size_t i = length(random); i > 0; --i) value += alphabet[pick(random)];
  return value;
}

// Writes its keys in turn until a write fails (the terminal is gone) or it
// is told to stop.
void WriteUntilGone(int port, const std::vector<std::string>& keys, Model& model,
                    std::atomic<bool>& stop, std::uint32_t seed, int round) {
  TCZvTerm sdk;
  if (!sdk.OpenLink(text::Utf8ToUtf16(kAddress), port)) return;
  std::mt19937 random(seed);
  for (int n = 0; !stop; ++n) {
    const std::string& key = keys[static_cast<std::size_t>(n) % keys.size()];
    const std::u16string value = RandomValue(random, round, n);
    model.Start(key, text::Utf16ToUtf8(value));
    if (!sdk.WriteOption(kMachine, text::Utf8ToUtf16(key), value)) return;
    model.Acknowledge(key);
  }
}

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class StateFileCrash : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("zv-state-crash-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    state_ = folder_ / "options.state";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // A terminal on the state file, listening; the port moves on if another
  // process took it meanwhile.
  load::ChildProcess StartTerminal() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (port_ == 0) port_ = load::FreeLoopbackPort(kAddress);
      load::ChildProcess terminal({ZV_TERMINAL_PATH, "--listen", std::string(kAddress) + ":" + std::to_string(port_),
                                   "--state", state_.string(), "--quiet", "--idle-s", "0"});
      if (load::AwaitListening(terminal, kAddress, static_cast<std::uint16_t>(port_), milliseconds(10000)))
        return terminal;
      const std::optional<int> status = terminal.Wait(milliseconds(0));
      EXPECT_TRUE(status.has_value()) << "zvterminal neither listened nor ended";
      // It ends with status 1 for a port in use and for a state file it
      // cannot load; the file tells which.
      term::Options ignored;
      EXPECT_NO_THROW(term::LoadStateFile(state_, ignored)) << ReadWhole(state_);
      port_ = 0;
    }
    ADD_FAILURE() << "zvterminal did not come up";
    return load::ChildProcess();
  }

  std::filesystem::path folder_, state_;
  int port_ = 0;
};

TEST_F(StateFileCrash, EveryKillLeavesTheOldOrTheNewValueOfEveryKey) {
  const int kills = EnvOr("ZV_CRASH_KILLS", 300);
  const auto budget = std::chrono::seconds(EnvOr("ZV_CRASH_SECONDS", 25));
  const std::vector<std::vector<std::string>> writers = {{"WIFI", "ALPHA"}, {"ZVWIFI", "BETA"}};
  const term::Options initial = {{"WIFI", "0"}, {"ZVWIFI", "0"}, {"ALPHA", "a=1"}, {"BETA", "b"}};
  term::SaveStateFile(state_, initial);
  Model model;
  model.Begin(initial);
  std::mt19937 random(20261211);
  std::uniform_int_distribution<int> kill_after_us(0, 20000);
  const auto started = Clock::now();
  int done = 0;
  for (; done < kills && Clock::now() - started < budget && !HasFailure(); ++done) {
    load::ChildProcess terminal = StartTerminal();
    ASSERT_GT(terminal.pid(), 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (std::size_t w = 0; w < writers.size(); ++w)
      clients.emplace_back(WriteUntilGone, port_, writers[w], std::ref(model), std::ref(stop),
                           static_cast<std::uint32_t>(done * 2 + w), done);
    std::this_thread::sleep_for(std::chrono::microseconds(kill_after_us(random)));
    terminal.Kill();
    stop = true;
    for (auto& client : clients) client.join();

    const std::string text = ReadWhole(state_);
    ASSERT_FALSE(text.empty()) << "kill " << done << ": the state file is empty or missing";
    term::Options file;
    try {
      file = term::ParseState(text);
    } catch (const term::StateFileError& e) {
      FAIL() << "kill " << done << ": the state file does not load: " << e.what() << "\n" << text;
    }
    model.CheckAndSettle(file, done);
  }
  // A loaded machine may run out of the time budget early; far fewer kills
  // than asked for would prove little.
  EXPECT_GE(done, std::min(kills, 50)) << "only " << done << " kills in the time budget";
  EXPECT_GT(model.in_flight(), 0) << "no kill ever caught a write in flight";
  std::printf("%d kills in %.1f s; %d caught a write in flight, %d of those had landed unacknowledged\n", done,
              std::chrono::duration<double>(Clock::now() - started).count(), model.in_flight(),
              model.landed_unacknowledged());
}

}  // namespace
}  // namespace zv::proof
