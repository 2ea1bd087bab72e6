/*
 * Turns per-terminal results into a report, in CSV or JSON, from one list of fields. Fields
 * flattens a TerminalResult into named cells in a fixed order. ReportColumns runs Fields on an
 * empty result to get the header, so the header and the rows cannot drift apart. WriteCsv and
 * WriteJson walk the same list and escape each cell for their format. WriteReport picks one of the
 * two, and ReportFormatFor chooses the format from the path's ending.
 */
#include "tools/zvfleet/report.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

namespace zv::fleet {
namespace {

// Sets how JSON writes a value: only Text values become quoted strings, while Boolean and Number
// values are written bare. CSV ignores the kind.
enum class Kind { Text, Boolean, Number };

struct Field {
  std::string column;
  std::optional<std::string> value;  // nullopt: the terminal did not say
  Kind kind = Kind::Text;
};

// Always three decimals, so 1.5 becomes "1.500". The 32-byte buffer bounds what snprintf writes.
std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

// The order here is the column order of both formats. The identity columns take their names from
// kIdentityFields, one for each identity line.
std::vector<Field> Fields(const TerminalResult& result) {
  std::vector<Field> fields = {
      {"address", result.address},
      {"result", VerdictName(result.verdict)},
      {"step", result.step},
      {"detail", result.detail},
  };
  for (std::size_t i = 0; i < kIdentityLines; ++i) {
    fields.push_back({kIdentityFields[i].column, result.identity[i]});
  }
  fields.push_back({"wifi", result.wifi});
  fields.push_back({"zvwifi", result.zvwifi});
  fields.push_back({"wifi_after", result.wifi_after});
  fields.push_back({"zvwifi_after", result.zvwifi_after});
  // Held as the JSON literals true and false, so with Kind::Boolean they go out unquoted.
  fields.push_back({"left_disabled", result.left_disabled ? "true" : "false", Kind::Boolean});
  fields.push_back({"seconds", Seconds(result.seconds), Kind::Number});
  return fields;
}

// A cell a spreadsheet would run as a formula. The texts come from the
// terminals, so a hostile one must not get to compute in the reader's sheet.
bool LooksLikeFormula(const std::string& text) {
  return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

// RFC 4180: quoted when it holds a separator, a quote, a line break or
// blanks at its ends that a reader would otherwise trim; quotes doubled. A
// would-be formula is led by an apostrophe, the spreadsheets' "as text".
std::string CsvCell(const std::string& value) {
  // The apostrophe is added before the quoting test, so the test below sees the final text; for
  // example, "=1+1" becomes "'=1+1".
  const std::string text = LooksLikeFormula(value) ? "'" + value : value;
  const bool plain = text.find_first_of(",\"\r\n") == std::string::npos &&
                     (text.empty() || (text.front() != ' ' && text.back() != ' '));
  // For example, a"b leaves as "a""b" inside quotes, and " x" is quoted only because of its
  // leading blank.
  if (plain) return text;
  std::string cell = "\"";
  for (char c : text) {
    if (c == '"') cell += '"';
    cell += c;
  }
  return cell + "\"";
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);  // the texts are UTF-8 already
        }
    }
  }
  return out + "\"";
}

std::string JsonValue(const Field& field) {
  // A missing value becomes JSON null, whereas CSV writes it as an empty cell.
  if (!field.value) return "null";
  return field.kind == Kind::Text ? JsonString(*field.value) : *field.value;
}

void WriteCsv(std::ostream& out, const std::vector<TerminalResult>& results) {
  const std::vector<std::string> columns = ReportColumns();
  // Column names are written as they stand, without going through CsvCell.
  for (std::size_t i = 0; i < columns.size(); ++i) out << (i ? "," : "") << columns[i];
  // Every row ends in CRLF, the header included.
  out << "\r\n";
  for (const TerminalResult& result : results) {
    const std::vector<Field> fields = Fields(result);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      out << (i ? "," : "") << CsvCell(fields[i].value.value_or(""));
    }
    out << "\r\n";
  }
}

void WriteJson(std::ostream& out, const std::string& command,
               const std::vector<TerminalResult>& results) {
  out << "{\n  \"command\": " << JsonString(command) << ",\n  \"terminals\": [";
  for (std::size_t row = 0; row < results.size(); ++row) {
    out << (row ? ",\n    {" : "\n    {");
    const std::vector<Field> fields = Fields(results[row]);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      out << (i ? ", " : "") << JsonString(fields[i].column) << ": " << JsonValue(fields[i]);
    }
    out << "}";
  }
  // With no results the output holds "terminals": []. Otherwise the closing bracket gets its own
  // indented line.
  out << (results.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

// Only the text is lowercased, so the ending must be given in lowercase; for example, "REPORT.CSV"
// matches ".csv". The text is taken by value so it can be changed in place.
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
  // A default TerminalResult is enough here, because only the column names are used.
  for (const Field& field : Fields(TerminalResult{})) columns.push_back(field.column);
  return columns;
}

void WriteReport(std::ostream& out, ReportFormat format, const std::string& command,
                 const std::vector<TerminalResult>& results) {
  if (format == ReportFormat::Csv) {
    WriteCsv(out, results);
  } else {
    WriteJson(out, command, results);
  }
}

}  // namespace zv::fleet
