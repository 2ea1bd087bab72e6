/*
 * Turns each TerminalResult into one ordered list of named fields, and writes that list as a CSV
 * row, as a JSON object in the --report file, or as a JSON line for --json. Fields is the single
 * source of column names and their order: ReportColumns runs it on an empty result, so the CSV
 * header, each row and each JSON object stay aligned. A field's Kind decides only how it is quoted
 * in JSON. An absent value becomes null in JSON and an empty cell in CSV. The JSON report and the
 * --json summary line share Header, so both carry the same top-level keys and per-verdict counts.
 */
#include "report.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>

#include "text/csv.h"
#include "text/json.h"
#include "zv_version.h"

namespace zv::fleet {
namespace {

using text::CsvCell;
using text::JsonString;

// Text values are quoted as JSON strings. Boolean and Number values already hold their JSON
// spelling ("true", "1.235") and are written bare.
enum class Kind { Text, Boolean, Number };

struct Field {
  std::string column;
  std::optional<std::string> value;  // nullopt: absent (not answered, no step)
  Kind kind = Kind::Text;
};

// Three decimals, rounded by printf: 1.23456 becomes "1.235".
std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

// An empty text counts as absent, so it is null in JSON rather than "". In CSV both give an empty
// cell.
std::optional<std::string> UnlessEmpty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// The order here is the column order everywhere. Adding or moving a field changes the CSV header,
// every row and the JSON key order together. The identity columns sit between detail and wifi, one
// per pass::kIdentity entry.
std::vector<Field> Fields(const TerminalResult& result) {
  std::vector<Field> fields = {
      {"address", result.address},
      {"result", VerdictName(result.verdict)},
      {"step", result.step ? std::optional<std::string>(StepName(*result.step)) : std::nullopt},
      {"reason", result.reason ? std::optional<std::string>(SdkErrorKindName(result.reason.kind)) : std::nullopt},
      {"detail", UnlessEmpty(result.detail)},
  };
  for (std::size_t i = 0; i < pass::kIdentityCount; ++i) {
    fields.push_back({pass::kIdentity[i].column, result.identity[i]});
  }
  fields.push_back({"wifi", result.wifi});
  fields.push_back({"zvwifi", result.zvwifi});
  fields.push_back({"wifi_after", result.wifi_after});
  fields.push_back({"zvwifi_after", result.zvwifi_after});
  fields.push_back({"back_after_restart",
                    result.back_after_restart ? std::optional<std::string>(*result.back_after_restart ? "true" : "false")
                                              : std::nullopt,
                    Kind::Boolean});
  // Unlike the optional booleans around it, left_disabled is always written and is never null.
  fields.push_back({"left_disabled", result.left_disabled ? "true" : "false", Kind::Boolean});
  const auto boolean = [](std::optional<bool> value) {
    return value ? std::optional<std::string>(*value ? "true" : "false") : std::nullopt;
  };
  // The keyed link: key ids only, never a key (docs/protocol.md R-14.2-3).
  fields.push_back({"keyed", boolean(result.keyed), Kind::Boolean});
  fields.push_back({"key_id", UnlessEmpty(result.key_id)});
  fields.push_back({"allows_unkeyed", boolean(result.allows_unkeyed), Kind::Boolean});
  fields.push_back({"new_key_id", UnlessEmpty(result.new_key_id)});
  fields.push_back({"reachable_with", UnlessEmpty(result.reachable_with)});
  fields.push_back({"seconds", Seconds(result.seconds), Kind::Number});
  return fields;
}

std::string JsonValueText(const Field& field) {
  if (!field.value) return "null";
  return field.kind == Kind::Text ? JsonString(*field.value) : *field.value;
}

std::string TerminalObject(const TerminalResult& result) {
  std::string object = "{";
  const std::vector<Field> fields = Fields(result);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    object += (i ? ", " : "") + JsonString(fields[i].column) + ": " + JsonValueText(fields[i]);
  }
  return object + "}";
}

// The results a command gives, in the order its summary lists them; a
// result that cannot occur is still counted (as 0) so scripts find every key.
std::vector<Verdict> ResultsOf(const std::string& verb) {
  std::vector<Verdict> results;
  if (verb == "info") results = {Verdict::Read};
  if (verb == "plan") results = {Verdict::WouldEnable, Verdict::AlreadyEnabled};
  if (verb == "enable-wifi") results = {Verdict::Enabled, Verdict::AlreadyEnabled, Verdict::PartlyWritten};
  if (verb == "set-key") results = {Verdict::KeySet, Verdict::KeyAlreadySet, Verdict::WrongKey};
  for (Verdict failure : {Verdict::Refused, Verdict::WrongMachine, Verdict::Unreachable, Verdict::Slow,
                          Verdict::Failed, Verdict::Skipped, Verdict::Interrupted}) {
    results.push_back(failure);
  }
  return results;
}

// Every verdict the command can give starts at 0, in ResultsOf's order. A verdict outside that
// list is appended the first time a result carries it, so it is still counted. For plan with one
// Enabled result, the summary ends with Enabled: 1, after Interrupted.
std::string SummaryObject(const RunFacts& run, const std::vector<TerminalResult>& results) {
  std::vector<Verdict> order = ResultsOf(run.verb);
  std::map<Verdict, std::size_t> counts;
  for (Verdict verdict : order) counts[verdict] = 0;
  for (const TerminalResult& result : results) {
    if (counts.find(result.verdict) == counts.end()) order.push_back(result.verdict);
    ++counts[result.verdict];
  }
  std::string object = "{";
  for (std::size_t i = 0; i < order.size(); ++i) {
    object += (i ? ", " : "") + JsonString(VerdictName(order[i])) + ": " + std::to_string(counts[order[i]]);
  }
  return object + "}";
}

// The top-level keys before "terminals", each "key": value.
std::vector<std::string> Header(const RunFacts& run, const std::vector<TerminalResult>& results) {
  return {
      "\"schema_version\": " + std::to_string(kReportSchemaVersion),
      "\"tool_version\": " + JsonString(kVersion),
      "\"command\": " + JsonString(run.command),
      "\"started_at\": " + JsonString(IsoUtc(run.started_at)),
      "\"finished_at\": " + JsonString(IsoUtc(run.finished_at)),
      "\"summary\": " + SummaryObject(run, results),
  };
}

// The header names are written without CsvCell. Each row goes cell by cell through CsvCell, and
// every record ends in CR LF.
void WriteCsv(std::ostream& out, const std::vector<TerminalResult>& results) {
  const std::vector<std::string> columns = ReportColumns();
  for (std::size_t i = 0; i < columns.size(); ++i) out << (i ? "," : "") << columns[i];
  out << "\r\n";
  for (const TerminalResult& result : results) {
    const std::vector<Field> fields = Fields(result);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      out << (i ? "," : "") << CsvCell(fields[i].value.value_or(""));
    }
    out << "\r\n";
  }
}

void WriteJson(std::ostream& out, const RunFacts& run, const std::vector<TerminalResult>& results) {
  out << "{\n";
  // Each header member takes a trailing comma because "terminals" always follows it.
  for (const std::string& member : Header(run, results)) out << "  " << member << ",\n";
  out << "  \"terminals\": [";
  for (std::size_t row = 0; row < results.size(); ++row) {
    out << (row ? ",\n    " : "\n    ") << TerminalObject(results[row]);
  }
  // With no results the output is "terminals": [] on one line. Otherwise the closing bracket gets
  // a line of its own.
  out << (results.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

// Only `text` is lowered, and it is a copy, so `ending` must be given in lower case. With ".csv",
// a name such as "R.CSV" matches.
bool EndsWith(std::string text, const std::string& ending) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

}  // namespace

std::optional<ReportFormat> ReportFormatFor(const std::string& path) {
  if (EndsWith(path, ".csv")) return ReportFormat::Csv;
  if (EndsWith(path, ".json")) return ReportFormat::Json;
  return std::nullopt;
}

std::vector<std::string> ReportColumns() {
  std::vector<std::string> columns;
  for (const Field& field : Fields(TerminalResult{})) columns.push_back(field.column);
  return columns;
}

void WriteReport(std::ostream& out, ReportFormat format, const RunFacts& run,
                 const std::vector<TerminalResult>& results) {
  if (format == ReportFormat::Csv) {
    WriteCsv(out, results);
  } else {
    WriteJson(out, run, results);
  }
}

std::string TerminalJsonLine(const TerminalResult& result) { return TerminalObject(result) + "\n"; }

// The same members as the JSON report's header, summary included, joined on a single line.
std::string SummaryJsonLine(const RunFacts& run, const std::vector<TerminalResult>& results) {
  std::string line = "{";
  const std::vector<std::string> members = Header(run, results);
  for (std::size_t i = 0; i < members.size(); ++i) line += (i ? ", " : "") + members[i];
  return line + "}\n";
}

// to_time_t drops any fraction of a second, and the time is broken down as UTC, hence the trailing
// Z. Both platform calls fill `parts` from `seconds`; only their argument order differs.
std::string IsoUtc(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
#ifdef _WIN32
  gmtime_s(&parts, &seconds);
#else
  gmtime_r(&seconds, &parts);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace zv::fleet
