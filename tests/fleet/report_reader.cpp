/*
 * Turns zvfleet report text back into plain maps that tests can check. ReadFile loads a file's
 * bytes, unchanged because it opens in binary mode, so CSV CRLF record ends survive. ReadCsv and
 * ReadJson then reshape what ParseCsv and ParseJson produce. Each throws std::runtime_error when
 * the shape is wrong.
 */
#include "report_reader.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "fleet/report.h"

#include "text/csv.h"

namespace zv::fleet::test {

using text::ParseCsv;


// Record 0 is the header, and any other record of a different width throws rather than pairing
// cells with the wrong names. Empty text or a header alone gives no rows, and a repeated header
// name keeps the later column's cell.
std::vector<std::map<std::string, std::string>> ReadCsv(const std::string& text) {
  const std::vector<std::vector<std::string>> records = ParseCsv(text);
  std::vector<std::map<std::string, std::string>> rows;
  for (std::size_t r = 1; r < records.size(); ++r) {
    if (records[r].size() != records[0].size()) throw std::runtime_error("CSV row of another width");
    std::map<std::string, std::string> row;
    for (std::size_t i = 0; i < records[0].size(); ++i) row[records[0][i]] = records[r][i];
    rows.push_back(std::move(row));
  }
  return rows;
}

JsonReport ReadJson(const std::string& text) {
  JsonReport report;
  report.document = ParseJson(text);
  const JsonValue* terminals = report.document.Find("terminals");
  if (!terminals || terminals->type != JsonValue::Type::Array) throw std::runtime_error("no terminals list");
  // An object's keys and items are parallel by index, so keys[i] names items[i]; a null value
  // becomes nullopt and any other value becomes its text.
  for (const JsonValue& terminal : terminals->items) {
    std::map<std::string, std::optional<std::string>> row;
    for (std::size_t i = 0; i < terminal.keys.size(); ++i) {
      const JsonValue& value = terminal.items[i];
      row[terminal.keys[i]] = value.type == JsonValue::Type::Null ? std::nullopt : std::optional(value.text);
    }
    report.terminals.push_back(std::move(row));
  }
  return report;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace zv::fleet::test
