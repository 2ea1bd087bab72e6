// The --report file, one row per terminal, CSV or JSON by the file's ending,
// and the JSON Lines of --json. All carry the same columns, so a
// spreadsheet and a script see one table.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "pass/pass.h"

namespace zv::fleet {

using pass::StepName;
using pass::Succeeded;
using pass::TerminalResult;
using pass::Verdict;
using pass::VerdictName;

enum class ReportFormat { Csv, Json };

// The JSON report's "schema_version": what its keys mean. A reader refuses
// any other.
inline constexpr int kReportSchemaVersion = 1;

// From the file name's ending (".csv" or ".json", any case); nullopt otherwise.
std::optional<ReportFormat> ReportFormatFor(const std::string& path);

// The column names in order: address, result, step, reason, detail, the
// identity columns, wifi, zvwifi, wifi_after, zvwifi_after, left_disabled,
// seconds.
std::vector<std::string> ReportColumns();

// What a report says about the run as a whole.
struct RunFacts {
  std::string command;  // the words as given, e.g. "enable-wifi 10.20.0.0/24 --report r.json"
  std::string verb;     // "info", "plan" or "enable-wifi": which results the summary counts
  std::chrono::system_clock::time_point started_at, finished_at;
};

void WriteReport(std::ostream& out, ReportFormat format, const RunFacts& run,
                 const std::vector<TerminalResult>& results);

// --json: one line per terminal as it finishes, then one summary line (the
// report's top-level keys less "terminals").
std::string TerminalJsonLine(const TerminalResult& result);
std::string SummaryJsonLine(const RunFacts& run, const std::vector<TerminalResult>& results);

// "2026-12-12T16:05:57Z".
std::string IsoUtc(std::chrono::system_clock::time_point time);

}  // namespace zv::fleet
