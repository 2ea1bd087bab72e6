// --retry REPORT: the terminals of an earlier report (CSV or JSON, by its
// ending) that still need the pass, that is whose result was neither
// "enabled" nor "already enabled": failures, refusals, the unreachable, and
// those an interrupted run never started.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "targets.h"

namespace zv::fleet {

struct RetryList {
  std::vector<std::string> addresses;  // dotted, in the report's order
  // Per address: its earlier pass stopped at or after a write (or was
  // partly written, or interrupted), so both options may read "1" without
  // the restart that makes them take effect: it is written and restarted
  // again, never taken for "already enabled".
  std::vector<bool> restart_required;
  std::string error;                   // non-empty: the report cannot be used
};

// The most a report to retry may hold: a row for every terminal of the
// largest run, each with the texts a terminal may give.
inline constexpr std::size_t kMaxReportFileBytes = 256 * 1024 * 1024;

// The report is read by the one input-file reader (a byte-order mark
// skipped, CR LF, LF or a lone CR ending a line); each address must be one
// dotted address; a JSON report must be of this zvfleet's schema_version,
// without a key given twice or a value of the wrong type. An error names
// the report and the line, and what it repeats of the file is cleaned.
RetryList TerminalsToRetry(const std::string& report_path, const FileReader& read_file = ReadTextFile);

}  // namespace zv::fleet
