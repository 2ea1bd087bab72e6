// The run's report: grouped by section on the console, and as JUnit XML or
// JSON for CI tools.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "suite.h"

namespace zv::conform {

struct Tally {
  int passed = 0, failed = 0, skipped = 0, must_failed = 0;
};
Tally Count(const std::vector<Result>& results);

// One case's lines; a section heading comes before the first case of each.
void PrintResult(std::ostream& out, const Result& result, std::string& section);
void PrintSummary(std::ostream& out, const std::vector<Result>& results, Ms took);
void PrintList(std::ostream& out, const std::vector<const Case*>& cases);

std::string JunitReport(const std::vector<Result>& results, const std::string& target, Ms took);
std::string JsonReport(const std::vector<Result>& results, const std::string& target, Ms took);

std::string XmlEscaped(const std::string& text);
std::string JsonEscaped(const std::string& text);

}  // namespace zv::conform
