// zvconform's command line and run, apart from main() so tests can drive it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace zv::conform {

inline constexpr int kExitPassed = 0;
inline constexpr int kExitFailed = 1;
// 2: bad arguments, cli::kExitUsage (every program's, from cli::UsageError).
// A MUST case could not run because the terminal declined what it needs.
inline constexpr int kExitIncomplete = 3;

// args: the words after the program name, UTF-8.
int RunConform(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace zv::conform
