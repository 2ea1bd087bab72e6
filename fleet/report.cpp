#include "report.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>

#include "protocol/shown_text.h"
#include "json.h"
#include "zv_version.h"

namespace zv::fleet {
namespace {

constexpr int kSchemaVersion = 1;

enum class Kind { Text, Boolean, Number };

struct Field {
  std::string column;
  std::optional<std::string> value;  // nullopt: absent (not answered, no step)
  Kind kind = Kind::Text;
};

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

std::optional<std::string> UnlessEmpty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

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
  fields.push_back({"left_disabled", result.left_disabled ? "true" : "false", Kind::Boolean});
  fields.push_back({"seconds", Seconds(result.seconds), Kind::Number});
  return fields;
}

// A blank a spreadsheet skips before it looks for a formula sign.
bool IsLeadingBlank(char32_t code) { return code == ' ' || code == 0xA0 || code == 0x3000; }

// A sign that starts a formula in some spreadsheet, the full-width forms
// included: some convert them on input.
bool IsFormulaSign(char32_t code) {
  switch (code) {
    case '=': case '+': case '-': case '@': case '\t': case '\r':
    case 0xFF1D: case 0xFF0B: case 0xFF0D: case 0xFF20:
      return true;
    default:
      return false;
  }
}

// The code point at text[pos] and its length; only the few the guard
// looks at need decoding, anything else is "not one of them".
std::pair<char32_t, std::size_t> LeadingCodePoint(std::string_view text, std::size_t pos) {
  const unsigned char lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {lead, 1};
  if (lead == 0xC2 && pos + 1 < text.size()) return {static_cast<unsigned char>(text[pos + 1]), 2};
  if ((lead & 0xF0) == 0xE0 && pos + 2 < text.size()) {
    return {static_cast<char32_t>(((lead & 0x0F) << 12) | ((text[pos + 1] & 0x3F) << 6) | (text[pos + 2] & 0x3F)), 3};
  }
  return {0xFFFD, 1};
}

// A cell a spreadsheet would run as a formula. The texts come from the
// terminals, so a hostile one must not get to compute in the reader's sheet.
bool LooksLikeFormula(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto [code, length] = LeadingCodePoint(text, pos);
    if (IsFormulaSign(code)) return true;
    if (!IsLeadingBlank(code)) return false;
    pos += length;
  }
  return false;
}

// What a CSV cell holds: the text as shown anywhere else (no control byte,
// nothing hidden, bounded), a would-be formula led by an apostrophe, the
// spreadsheets' "as text". RFC 4180 quoting when it holds a separator, a
// quote or blanks at its ends that a reader would otherwise trim.
std::string CsvCell(const std::string& value) {
  std::string text = ShownText(value);
  if (LooksLikeFormula(text)) text.insert(0, 1, '\'');
  const bool plain = text.find_first_of(",\"") == std::string::npos &&
                     (text.empty() || (text.front() != ' ' && text.back() != ' '));
  if (plain) return text;
  std::string cell = "\"";
  for (char c : text) {
    if (c == '"') cell += '"';
    cell += c;
  }
  return cell + "\"";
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
  if (verb == "info") return {Verdict::Read, Verdict::Refused, Verdict::Unreachable, Verdict::Failed, Verdict::Skipped};
  if (verb == "plan") {
    return {Verdict::WouldEnable, Verdict::AlreadyEnabled, Verdict::Refused, Verdict::Unreachable,
            Verdict::Failed, Verdict::Skipped};
  }
  return {Verdict::Enabled, Verdict::AlreadyEnabled, Verdict::Refused, Verdict::Unreachable,
          Verdict::Failed, Verdict::Skipped};
}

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
      "\"schema_version\": " + std::to_string(kSchemaVersion),
      "\"tool_version\": " + JsonString(kVersion),
      "\"command\": " + JsonString(run.command),
      "\"started_at\": " + JsonString(IsoUtc(run.started_at)),
      "\"finished_at\": " + JsonString(IsoUtc(run.finished_at)),
      "\"summary\": " + SummaryObject(run, results),
  };
}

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
  for (const std::string& member : Header(run, results)) out << "  " << member << ",\n";
  out << "  \"terminals\": [";
  for (std::size_t row = 0; row < results.size(); ++row) {
    out << (row ? ",\n    " : "\n    ") << TerminalObject(results[row]);
  }
  out << (results.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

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

std::string SummaryJsonLine(const RunFacts& run, const std::vector<TerminalResult>& results) {
  std::string line = "{";
  const std::vector<std::string> members = Header(run, results);
  for (std::size_t i = 0; i < members.size(); ++i) line += (i ? ", " : "") + members[i];
  return line + "}\n";
}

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

std::vector<std::vector<std::string>> ParseCsv(std::string_view text) {
  std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::string& cell = records.back().back();
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      records.back().emplace_back();
    } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      if (c == '\r') ++i;
      records.emplace_back(1);
    } else {
      cell += c;
    }
  }
  if (records.back().size() == 1 && records.back()[0].empty()) records.pop_back();
  return records;
}

}  // namespace zv::fleet
