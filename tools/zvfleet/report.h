// The --report file: one row per terminal, CSV or JSON by the file's ending.
// Both carry the same columns, so a spreadsheet and a script see one table.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/zvfleet/pass.h"

namespace zv::fleet {

enum class ReportFormat { Csv, Json };

// From the file name's ending (".csv" or ".json", any case); nullopt otherwise.
std::optional<ReportFormat> ReportFormatFor(const std::string& path);

// The column names in order: address, result, step, detail, the identity
// columns, wifi, zvwifi, wifi_after, zvwifi_after, left_disabled, seconds.
std::vector<std::string> ReportColumns();

// command: "info" or "enable-wifi", kept in the JSON document.
void WriteReport(std::ostream& out, ReportFormat format, const std::string& command,
                 const std::vector<TerminalResult>& results);

}  // namespace zv::fleet
