// zvterminal's command line, kept apart from main() so that tests can parse
// argument lists without starting a terminal.
#pragma once

#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "terminal.h"

namespace CLI {
class App;
}

namespace zv::term {

// A dotted IPv4 address as a number. Throws std::invalid_argument.
std::uint32_t ParseAddress(const std::string& text);

// "ADDR", "ADDR:PORT", "FIRST-LAST" or "FIRST-LAST:PORT" (dotted IPv4, the
// range inclusive). Throws std::invalid_argument saying what is wrong.
std::vector<Endpoint> ParseListen(const std::string& text, std::uint16_t default_port = 4370);

// One number per endpoint, to find an endpoint served twice among 65,536.
std::uint64_t EndpointKey(const Endpoint& endpoint);

// The largest number of endpoints one command line may ask for.
inline constexpr std::size_t kMaxEndpoints = kMaxTerminals;

// The flags that each terminal of a site may have of its own (identity,
// faults, --delay-ms, --restart-ms, --machine): on the command line they set
// the defaults, on a site line that line's terminals.
void AddTerminalOptions(CLI::App& app, TerminalSettings& settings);

struct CommandLine {
  Config config;
  int exit_code = -1;  // >= 0: nothing to run (--help, --version, or an error), exit with this
};

// The exit status of a command line that cannot be run.
inline constexpr int kUsageError = 2;

// args are UTF-8, the program name first. Help and the version go to `out`,
// a usage error (exit status 2) to `err`. Reads the site file if one is named.
CommandLine ParseCommandLine(const std::vector<std::string>& args, std::ostream& out = std::cout,
                             std::ostream& err = std::cerr);

// The line zvterminal prints once every address is bound.
std::string FormatServing(const std::vector<Endpoint>& bound, const Config& config);
std::string FormatSummary(const Stats& stats);
// The totals, then each terminal that had a connection when there are several.
std::string FormatSummary(const std::vector<TerminalReport>& terminals);

}  // namespace zv::term
