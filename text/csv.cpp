#include "csv.h"

#include "shown_text.h"
#include "utf.h"

namespace zv::text {
namespace {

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

// A cell a spreadsheet would run as a formula. The texts come from the
// terminals, so a hostile one must not get to compute in the reader's sheet.
bool LooksLikeFormula(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t code = DecodeUtf8At(text, pos);
    if (IsFormulaSign(code)) return true;
    if (!IsLeadingBlank(code)) return false;
  }
  return false;
}

}  // namespace

// What a CSV cell holds: the text as shown anywhere else (no control byte,
// nothing hidden, bounded), a would-be formula led by an apostrophe, the
// spreadsheets' "as text". RFC 4180 quoting when it holds a separator, a
// quote or blanks at its ends that a reader would otherwise trim.
std::string CsvCell(std::string_view value) {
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

std::vector<std::vector<std::string>> ParseCsv(std::string_view text, std::vector<std::size_t>* first_lines) {
  std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
  std::vector<std::size_t> lines(1, 1);
  std::size_t line = 1;
  std::size_t quote_line = 0;  // where the open quote began; 0: none open
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool crlf = c == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
    std::string& cell = records.back().back();
    if (quote_line) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quote_line = 0;
      } else {
        cell += c;
        if (c == '\n' || (c == '\r' && !crlf)) ++line;
      }
    } else if (c == '"') {
      quote_line = line;
    } else if (c == ',') {
      records.back().emplace_back();
    } else if (c == '\n' || c == '\r') {
      if (crlf) ++i;
      records.emplace_back(1);
      lines.push_back(++line);
    } else {
      cell += c;
    }
  }
  if (quote_line)
    throw CsvError("a quoted cell begun on line " + std::to_string(quote_line) +
                       " is never closed: the file is cut short, or is no CSV",
                   quote_line);
  if (records.back().size() == 1 && records.back()[0].empty()) {
    records.pop_back();
    lines.pop_back();
  }
  if (first_lines) *first_lines = std::move(lines);
  return records;
}

}  // namespace zv::text
