// zvfleet's command line: the commands, their options, the help text, and
// every check of the words made before any terminal is contacted.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fleet.h"
#include "pass/pass.h"
#include "targets.h"

namespace zv::fleet {

inline constexpr int kDefaultJobs = 32;

inline constexpr char kInfoCommand[] = "info";
inline constexpr char kPlanCommand[] = "plan";
inline constexpr char kEnableCommand[] = "enable-wifi";

// What a run is to do, read from the words.
struct Settings {
  std::string command;  // kInfoCommand, kPlanCommand or kEnableCommand
  std::vector<Ipv4> targets;
  int jobs = kDefaultJobs;
  pass::PassOptions options;
  std::optional<std::string> report_path;
  bool json = false;
};

// The settings, or nullopt with status set when there is nothing to run
// (help, version, a usage error, nothing left to retry).
std::optional<Settings> ReadCommandLine(const std::vector<std::string>& args, const Console& console,
                                        int& status);

// "zvfleet: <message>" and where to find help, on the error stream.
void UsageError(const Console& console, const std::string& message);

}  // namespace zv::fleet
