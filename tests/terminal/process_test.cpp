// The zvterminal program itself: options kept across processes by --state,
// and a summary with exit status 0 on SIGTERM.
#include <gtest/gtest.h>

#include "raw_client.h"

#ifndef _WIN32
#include <asio.hpp>

#include <csignal>
#include <fstream>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace zv::term {
namespace {

using namespace testing;

#ifndef _WIN32
namespace fs = std::filesystem;

std::uint16_t FreePort(const std::string& address) {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, {asio::ip::make_address_v4(address), 0});
  return probe.local_endpoint().port();
}

// One zvterminal process, its standard error in `log`; stopped (and waited
// for) by the end of the test.
class TerminalProcess {
 public:
  TerminalProcess(const Endpoint& endpoint, const fs::path& state, const fs::path& log)
      : TerminalProcess({ZVTERMINAL_PATH, "--listen", endpoint.address + ":" + std::to_string(endpoint.port),
                         "--state", state.string()},
                        log) {}
  TerminalProcess(std::vector<std::string> args, const fs::path& log) {
    const char* program = args.front().c_str();
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, program, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TerminalProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0; }

  // The exit status after SIGTERM, or -1 when it does not end within 3 s.
  int Terminate() {
    kill(pid_, SIGTERM);
    return Wait();
  }
  // The exit status, or -1 when it does not end within the limit.
  int Wait(Ms limit = 3000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

// The text of the log once it holds `part`, or all of it after the limit.
std::string LogOnce(const fs::path& log, const std::string& part, Ms limit = 3000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string text = ReadWhole(log);
  while (text.find(part) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    text = ReadWhole(log);
  }
  return text;
}

bool LinkWithin(RawClient& client, const Endpoint& endpoint, Ms limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (client.Link(endpoint)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}
#endif

TEST(TerminalProcess, OptionsSurviveANewProcessAndSigtermEndsWithASummary) {
#ifdef _WIN32
  GTEST_SKIP() << "spawned on Linux; the same path runs in-process in StateFolder tests";
#else
  const fs::path folder = fs::temp_directory_path() / "zvterminal-process-test";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path state = folder / "S";
  const Endpoint endpoint{"127.0.5.20", FreePort("127.0.5.20")};
  {
    TerminalProcess process(endpoint, state, folder / "log1");
    ASSERT_TRUE(process.running());
    RawClient client;
    ASSERT_TRUE(LinkWithin(client, endpoint, 3000ms));
    ASSERT_EQ(client.Call(WriteOption("WIFI", "1"))->status, proto::Status::Ok);
    ASSERT_EQ(client.Call(WriteOption("ZVWIFI", "1"))->status, proto::Status::Ok);
    EXPECT_EQ(process.Terminate(), 0);
  }
  EXPECT_EQ(ReadWhole(state), "WIFI=1\nZVWIFI=1\n");
  const std::string log = ReadWhole(folder / "log1");
  EXPECT_NE(log.find("#2 WriteOption WIFI ok"), std::string::npos) << log;
  EXPECT_NE(log.find("3 requests"), std::string::npos) << log;
  EXPECT_NE(log.find("WriteOption: 2"), std::string::npos) << log;
  {
    TerminalProcess process(endpoint, state, folder / "log2");
    RawClient client;
    ASSERT_TRUE(LinkWithin(client, endpoint, 3000ms));
    EXPECT_EQ(client.Call(ReadOption("ZVWIFI"))->text, "1");
    EXPECT_EQ(process.Terminate(), 0);
  }
  fs::remove_all(folder);
#endif
}

// "serving" is said once the address is bound, with the port the system
// picked; an address that cannot be bound is said without it.
TEST(TerminalProcess, ServingIsSaidOnlyOnceBoundWithTheRealPort) {
#ifdef _WIN32
  GTEST_SKIP() << "spawned on Linux";
#else
  const fs::path folder = fs::temp_directory_path() / "zvterminal-serving-test";
  fs::remove_all(folder);
  fs::create_directories(folder);
  TerminalProcess first({ZVTERMINAL_PATH, "--listen", "127.0.5.22:0"}, folder / "first");
  const std::string said = LogOnce(folder / "first", "Ctrl+C");
  std::smatch port;
  ASSERT_TRUE(std::regex_search(said, port, std::regex("serving 127\\.0\\.5\\.22:([0-9]+), machine 1"))) << said;
  ASSERT_NE(port[1].str(), "0");
  const Endpoint bound{"127.0.5.22", static_cast<std::uint16_t>(std::stoi(port[1].str()))};
  RawClient client;
  EXPECT_TRUE(client.Link(bound));

  TerminalProcess second({ZVTERMINAL_PATH, "--listen", "127.0.5.22:" + port[1].str()}, folder / "second");
  EXPECT_EQ(second.Wait(), 1);
  const std::string refused = ReadWhole(folder / "second");
  EXPECT_NE(refused.find("cannot listen on 127.0.5.22:" + port[1].str()), std::string::npos) << refused;
  EXPECT_EQ(refused.find("serving"), std::string::npos) << refused;
  EXPECT_EQ(first.Terminate(), 0);
  fs::remove_all(folder);
#endif
}

// Far more addresses than the open-file limit the process starts with: it
// raises the limit as far as it may and serves, or says what to do.
TEST(TerminalProcess, ASiteBeyondTheOpenFileLimitIsServedOrExplained) {
#ifdef _WIN32
  GTEST_SKIP() << "no such limit on Windows";
#else
  const fs::path log = fs::temp_directory_path() / "zvterminal-limit-test.log";
  struct Case {
    const char* limit;
    bool may_explain;
  };
  const Case cases[] = {
      {"ulimit -Sn 256", false},  // only the soft limit is low: raised, served
      {"ulimit -n 256", true},    // the hard one too: served only with the privilege to pass it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    const std::string command = std::string(c.limit) + " && exec " + ZVTERMINAL_PATH +
                                " --listen 127.0.10.1-127.0.11.44";  // 300 terminals
    TerminalProcess process({"/bin/sh", "-c", command}, log);
    const std::string said = LogOnce(log, "zvterminal: ");
    if (said.find("serving 300 terminals") != std::string::npos) {
      RawClient client;
      EXPECT_TRUE(client.Link({"127.0.11.44", 4370}));
      EXPECT_EQ(process.Terminate(), 0);
      continue;
    }
    EXPECT_TRUE(c.may_explain) << said;
    EXPECT_EQ(process.Wait(), 1);
    EXPECT_NE(said.find("300 terminals need at least 364 open files"), std::string::npos) << said;
    EXPECT_NE(said.find("allows 256"), std::string::npos) << said;
    EXPECT_NE(said.find("Raise that limit"), std::string::npos) << said;
  }
  fs::remove(log);
#endif
}

// One state, one process: a second zvterminal on the same folder says that
// another holds it and stops before it serves; the first names the file in
// the folder that none of its terminals uses (here one named the old way).
TEST(TerminalProcess, ASecondProcessOnTheSameStateFolderStopsBeforeServing) {
#ifdef _WIN32
  GTEST_SKIP() << "spawned on Linux; the lock itself is tested in-process";
#else
  const fs::path folder = fs::temp_directory_path() / "zvterminal-two-processes";
  fs::remove_all(folder);
  fs::create_directories(folder / "state");
  std::ofstream(folder / "state" / "127.0.5.30") << "WIFI=1\n";
  TerminalProcess first({ZVTERMINAL_PATH, "--listen", "127.0.5.30:0", "--listen", "127.0.5.31:0", "--state",
                         (folder / "state").string()},
                        folder / "first");
  const std::string said = LogOnce(folder / "first", "Ctrl+C");
  ASSERT_NE(said.find("serving"), std::string::npos) << said;
  EXPECT_NE(said.find("1 file that no terminal of this run uses, left as they are: 127.0.5.30\n"), std::string::npos)
      << said;

  const std::uint16_t port = FreePort("127.0.5.32");
  TerminalProcess second({ZVTERMINAL_PATH, "--listen", "127.0.5.32:" + std::to_string(port), "--listen",
                          "127.0.5.33:0", "--state", (folder / "state").string()},
                         folder / "second");
  EXPECT_EQ(second.Wait(), 1);
  const std::string refused = ReadWhole(folder / "second");
  EXPECT_NE(refused.find((folder / "state" / ".zvterminal.lock").string() + ": held by another zvterminal"),
            std::string::npos)
      << refused;
  EXPECT_EQ(refused.find("serving"), std::string::npos) << refused;
  RawClient client;
  EXPECT_FALSE(client.Connect({"127.0.5.32", port}, 200ms));
  EXPECT_EQ(first.Terminate(), 0);
  fs::remove_all(folder);
#endif
}

// A site file that is no regular file is refused at once, naming it: an
// endless device is not read, a FIFO nobody writes to is not waited on.
TEST(TerminalProcess, ASiteFileThatIsNoRegularFileIsRefusedAtOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "spawned on Linux; the reader itself is tested on Windows too";
#else
  const fs::path folder = fs::temp_directory_path() / "zvterminal-special-site";
  fs::remove_all(folder);
  fs::create_directories(folder);
  ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
  for (const fs::path& site : {fs::path("/dev/zero"), folder / "fifo", folder}) {
    SCOPED_TRACE(site.string());
    TerminalProcess process({ZVTERMINAL_PATH, "--site", site.string()}, folder / "log");
    EXPECT_EQ(process.Wait(), 2);
    const std::string said = ReadWhole(folder / "log");
    EXPECT_NE(said.find("site file " + site.string() + ": is a"), std::string::npos) << said;
    EXPECT_NE(said.find("not a regular file"), std::string::npos) << said;
  }
  fs::remove_all(folder);
#endif
}

}  // namespace
}  // namespace zv::term
