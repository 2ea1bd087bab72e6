// zvfleet's command line: the commands, their options, the help text, and
// every check of the words made before any terminal is contacted.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fleet.h"
#include "keys.h"
#include "pass/pass.h"
#include "targets.h"

namespace zv::fleet {

// Without --jobs the run starts this many terminals and adds more while
// the terminals keep it waiting (fleet.cpp), up to kMaxJobs.
inline constexpr int kInitialJobs = 32;
inline constexpr int kMaxJobs = 1024;

inline constexpr char kInfoCommand[] = "info";
inline constexpr char kPlanCommand[] = "plan";
inline constexpr char kEnableCommand[] = "enable-wifi";

// How one terminal is reached: the command line's values, or a target
// file line's own.
struct Reach {
  std::int32_t port = pass::kPort;
  std::int32_t machine = pass::kMachine;
  std::chrono::milliseconds connect_limit{3000};
  std::chrono::milliseconds reply_limit{5000};
};

struct Target {
  Ipv4 address = 0;
  Reach reach;
  // From --retry: the earlier run stopped at or after a write, so the
  // terminal is written and restarted even when both options read "1".
  bool restart_required = false;
};

// --max-fail: a count, or a share of the terminals in percent.
struct FailLimit {
  std::size_t count = 0;
  double percent = 0;
  bool is_percent = false;
};

// What a run is to do, read from the words.
struct Settings {
  std::string command;  // kInfoCommand, kPlanCommand, kEnableCommand or kSetKeyCommand
  std::vector<Target> targets;
  std::optional<int> jobs;  // nullopt: as many as the waiting allows
  pass::PassOptions options;
  std::vector<std::string> report_paths;
  bool json = false;
  std::optional<int> batch;  // at most this many terminals restarting at once
  std::optional<FailLimit> max_fail;
  bool verify_after_restart = true;  // only with the restart
  std::chrono::milliseconds verify_limit{120000};
  KeySettings keys;  // keys.h
};

// The number of failures after which no new terminal is started.
std::size_t FailuresAllowed(const FailLimit& limit, std::size_t terminals);

// The settings, or nullopt with status set when there is nothing to run
// (help, version, a usage error, nothing left to retry).
std::optional<Settings> ReadCommandLine(const std::vector<std::string>& args, const Console& console,
                                        int& status);

// "zvfleet: <message>" and where to find help, on the error stream.
void UsageError(const Console& console, const std::string& message);

}  // namespace zv::fleet
