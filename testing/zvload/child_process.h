// A zvterminal (or any program) run as a child of a proof tool or test: it
// is started, watched, killed and reaped by its own process id only, and a
// child still running when its owner goes is killed then, so no run leaves
// a terminal behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv::load {

class ChildProcess {
 public:
  ChildProcess() = default;
  // argv[0] is the program's path; its standard error goes to stderr_path
  // when one is given. Throws std::runtime_error if it cannot start.
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& stderr_path = "");
  ~ChildProcess();  // SIGKILL and reap, if still running
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // False once it has exited (and been reaped).
  bool Running();
  void Signal(int signal) const;
  // Waits up to `limit` for the exit; nullopt if it is still running. The
  // status is the exit code, or 128 + the signal that ended it.
  std::optional<int> Wait(std::chrono::milliseconds limit);
  // SIGKILL and reap.
  int Kill();

 private:
  bool Reap(int options);
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Polls until something listens on address:port (a plain connect
// succeeds), the child exits or `limit` passes.
bool AwaitListening(ChildProcess& child, const std::string& address, std::uint16_t port,
                    std::chrono::milliseconds limit);

// A port free on address at the moment of asking.
std::uint16_t FreeLoopbackPort(const std::string& address);

// A line "Key:   N kB" of /proc/PID/status in KiB, e.g. VmHWM (the peak
// resident set); nullopt once the process is gone.
std::optional<std::uint64_t> ProcessStatusKiB(pid_t pid, const std::string& key);
// How many descriptors the process has open (its sockets among them).
std::optional<std::size_t> OpenDescriptors(pid_t pid);

// Raises this process's soft limit of open files to the hard limit (children
// inherit it) and returns the new soft limit.
std::uint64_t RaiseOpenFileLimit();

}  // namespace zv::load
