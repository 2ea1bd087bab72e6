// The zvterminal program itself: options kept across processes by --state,
// and a summary with exit status 0 on SIGTERM.
#include <gtest/gtest.h>

#include "tests/terminal/raw_client.h"

#ifndef _WIN32
#include <asio.hpp>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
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

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One zvterminal process; stopped (and waited for) by the end of the test.
class TerminalProcess {
 public:
  TerminalProcess(const Endpoint& endpoint, const fs::path& state, const fs::path& log) {
    const std::string listen = endpoint.address + ":" + std::to_string(endpoint.port);
    std::vector<std::string> args = {ZVTERMINAL_PATH, "--listen", listen, "--state", state.string()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, ZVTERMINAL_PATH, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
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
    for (int i = 0; i < 300; ++i) {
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
  EXPECT_EQ(ReadAll(state), "WIFI=1\nZVWIFI=1\n");
  const std::string log = ReadAll(folder / "log1");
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

}  // namespace
}  // namespace zv::term
