// The run's report: grouped by section on the console, and as JUnit XML or
// JSON for CI tools.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "suite.h"

namespace zv::conform {

struct Tally {
  int passed = 0, failed = 0, skipped = 0, not_run = 0, must_failed = 0;
  // MUST cases that could not run because the terminal declined what they
  // need (a link, a write, a disable, a restart): the run is incomplete.
  std::vector<std::string> must_declined;
};
Tally Count(const std::vector<Result>& results);

// What a report says of the run besides its cases.
struct RunInfo {
  std::string target;     // ADDR:PORT
  std::vector<std::string> arguments;  // the command line's words after the program name
  std::string started;    // UTC, ISO 8601
  Ms took{0};
};
std::string UtcNow();

// One case's lines; a section heading comes before the first case of each.
void PrintResult(std::ostream& out, const Result& result, std::string& section);
void PrintSummary(std::ostream& out, const std::vector<Result>& results, Ms took);
void PrintList(std::ostream& out, const std::vector<const Case*>& cases);

std::string JunitReport(const std::vector<Result>& results, const RunInfo& run);
std::string JsonReport(const std::vector<Result>& results, const RunInfo& run);

std::string XmlEscaped(const std::string& text);
std::string JsonEscaped(const std::string& text);

}  // namespace zv::conform
