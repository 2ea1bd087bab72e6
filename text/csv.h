// CSV as the reports write and read it (RFC 4180). A cell holds text shown
// to a person in a spreadsheet, so the same rules as on a console apply, and
// one more: a cell a spreadsheet would compute is kept as text.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zv::text {

// What a CSV cell holds: the text as ShownText shows it (no control byte,
// nothing hidden, bounded), a would-be formula led by an apostrophe, the
// spreadsheets' "as text"; quoted when it holds a separator, a quote or
// blanks at its ends that a reader would otherwise trim.
std::string CsvCell(std::string_view value);

// RFC 4180 records (quoted cells, doubled quotes), as the reports are
// written; for reading one back. CR LF, LF and a lone CR each end a record
// outside quotes. `first_lines`, when given, gets the line each record
// begins on (from 1). Throws CsvError for a quoted cell left open.
struct CsvError : std::runtime_error {
  CsvError(const std::string& what, std::size_t at_line) : std::runtime_error(what), line(at_line) {}
  std::size_t line;
};
std::vector<std::vector<std::string>> ParseCsv(std::string_view text, std::vector<std::size_t>* first_lines = nullptr);

}  // namespace zv::text
