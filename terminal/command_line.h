// zvterminal's command line, kept apart from main() so that tests can parse
// argument lists without starting a terminal.
#pragma once

#include <string>
#include <vector>

#include "terminal/terminal.h"

namespace zv::term {

// "ADDR", "ADDR:PORT", "FIRST-LAST" or "FIRST-LAST:PORT" (dotted IPv4, the
// range inclusive). Throws std::invalid_argument saying what is wrong.
std::vector<Endpoint> ParseListen(const std::string& text, std::uint16_t default_port = 4370);

// The largest number of endpoints one command line may ask for.
inline constexpr std::size_t kMaxEndpoints = 4096;

struct CommandLine {
  Config config;
  int exit_code = -1;  // >= 0: nothing to run (--help, or an error), exit with this
};

// args are UTF-8, the program name first. Help and errors go to stdout and
// stderr as CLI11 prints them.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

std::string FormatSummary(const Stats& stats);

}  // namespace zv::term
