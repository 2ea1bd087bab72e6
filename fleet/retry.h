// --retry REPORT: the terminals of an earlier report (CSV or JSON, by its
// ending) that still need the pass, that is whose result was neither
// "enabled" nor "already enabled": failures, refusals, the unreachable, and
// those an interrupted run never started.
#pragma once

#include <string>
#include <vector>

#include "targets.h"

namespace zv::fleet {

struct RetryList {
  std::vector<std::string> addresses;  // dotted, in the report's order
  std::string error;                   // non-empty: the report cannot be used
};

RetryList TerminalsToRetry(const std::string& report_path, const FileReader& read_file = ReadTextFile);

}  // namespace zv::fleet
