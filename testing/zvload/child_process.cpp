/*
 * Starts a program with posix_spawn and keeps its pid and, once reaped, its exit status. A set
 * status_ marks the child as finished, so Signal and Kill stop touching the pid and the destructor
 * does not kill it. Running, Wait and Kill all go through Reap, which returns the stored status
 * instead of calling waitpid a second time for the same pid. The free functions serve load runs:
 * they wait for a port to listen, pick a free port, read /proc counters and raise the open-files
 * limit.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "raw_socket.h"

// Passed to posix_spawn so the child inherits this process's environment.
extern char** environ;

namespace zv::load {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& stderr_path) {
  std::vector<char*> args;
  // The const_cast only fits posix_spawn's char* argv; the strings stay owned by argv, which
  // outlives the call.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, descriptor 2 is opened onto this file, created or truncated.
  if (!stderr_path.empty())
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // posix_spawn does not search PATH, so argv[0] must be a path to the program file.
  const int error = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    // Keeps the destructor and Signal from acting on a pid that never started.
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0] + ": error " + std::to_string(error));
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) Kill();
}

// The moved-from object's pid becomes -1, so only this object can signal or kill the child.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_), status_(other.status_) {
  other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // A child still running here is killed before the other one is taken over, so none is left
    // without an owner.
    if (pid_ > 0 && !status_) Kill();
    pid_ = other.pid_;
    status_ = other.status_;
    other.pid_ = -1;
  }
  return *this;
}

bool ChildProcess::Reap(int options) {
  if (status_) return true;
  if (pid_ <= 0) return false;
  int raw = 0;
  const pid_t done = waitpid(pid_, &raw, options);
  // With WNOHANG, waitpid returns 0 while the child runs and -1 on error; both leave status_
  // empty.
  if (done != pid_) return false;
  // A child ended by SIGKILL (9) gives 137; a normal exit with code 3 gives 3.
  status_ = WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
  return true;
}

bool ChildProcess::Running() { return pid_ > 0 && !Reap(WNOHANG); }

void ChildProcess::Signal(int signal) const {
  if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

// Polls every 2 ms instead of blocking, so the limit holds; a zero limit still checks once. With
// no child (pid -1), Reap never succeeds, so this waits out the limit and returns nullopt.
std::optional<int> ChildProcess::Wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!Reap(WNOHANG)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return status_;
}

int ChildProcess::Kill() {
  Signal(SIGKILL);
  Reap(0);
  // Gives -1 when there was no child to reap.
  return status_.value_or(-1);
}

bool AwaitListening(ChildProcess& child, const std::string& address, std::uint16_t port,
                    std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // A successful connect comes first, so a listener counts as soon as it is up; a child that has
    // exited ends the wait at once instead of running out the limit.
    if (ConnectLoopback(address, port).valid()) return true;
    if (!child.Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

std::uint16_t FreeLoopbackPort(const std::string& address) {
  // Binding port 0 lets the system choose the port, which LocalPort then reads; 0 means the bind
  // failed.
  const Socket probe = BindLoopback(address, 0);
  return probe.valid() ? LocalPort(probe) : 0;
}

std::optional<std::uint64_t> ProcessStatusKiB(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The key must be followed by a colon at the start of the line, so a longer name sharing the
    // prefix does not match.
    if (line.compare(0, key.size() + 1, key + ":") != 0) continue;
    std::istringstream fields(line.substr(key.size() + 1));
    std::uint64_t kib = 0;
    // Reads the first number after the colon, skipping spaces, and leaves the "kB" unit unread; an
    // unreadable file ends the loop at once and gives nullopt.
    if (fields >> kib) return kib;
  }
  return std::nullopt;
}

std::optional<std::size_t> OpenDescriptors(pid_t pid) {
  std::error_code ec;
  std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", ec);
  if (ec) return std::nullopt;
  std::size_t count = 0;
  // An error part way through stops the count, and what was counted so far is returned.
  for (auto it = fds; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    ++count;
  }
  return count;
}

std::uint64_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  // Only raises the limit, never lowers it. setrlimit's result is not checked; the limit is read
  // back instead, so the value returned is the one in force.
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur;
}

}  // namespace zv::load
