#include "retry.h"

#include <map>
#include <optional>
#include <stdexcept>

#include "report.h"
#include "text/csv.h"
#include "text/json.h"

namespace zv::fleet {
namespace {

using text::JsonValue;
using text::ParseCsv;
using text::ParseJson;

struct Row {
  std::string address;
  std::string result;
};

bool NeedsRetry(const std::string& result) { return result != "enabled" && result != "already enabled"; }

// Throws std::runtime_error saying what is wrong with the report.
std::vector<Row> CsvRows(const std::string& text) {
  const std::vector<std::vector<std::string>> records = ParseCsv(text);
  if (records.empty()) throw std::runtime_error("it is empty");
  std::map<std::string, std::size_t> column;
  for (std::size_t i = 0; i < records[0].size(); ++i) column[records[0][i]] = i;
  if (!column.count("address") || !column.count("result")) {
    throw std::runtime_error("its first line has no \"address\" and \"result\" columns");
  }
  std::vector<Row> rows;
  for (std::size_t r = 1; r < records.size(); ++r) {
    if (records[r].size() != records[0].size()) {
      throw std::runtime_error("line " + std::to_string(r + 1) + " has " + std::to_string(records[r].size()) +
                               " cells, the first line " + std::to_string(records[0].size()));
    }
    rows.push_back({records[r][column["address"]], records[r][column["result"]]});
  }
  return rows;
}

std::string TextMember(const JsonValue& object, const char* key, std::size_t index) {
  const JsonValue* value = object.Find(key);
  if (!value || value->type != JsonValue::Type::String) {
    throw std::runtime_error("terminal " + std::to_string(index + 1) + " has no \"" + key + "\" text");
  }
  return value->text;
}

std::vector<Row> JsonRows(const std::string& text) {
  const JsonValue document = ParseJson(text);
  const JsonValue* terminals = document.Find("terminals");
  if (!terminals || terminals->type != JsonValue::Type::Array) {
    throw std::runtime_error("it has no \"terminals\" list");
  }
  std::vector<Row> rows;
  for (std::size_t i = 0; i < terminals->items.size(); ++i) {
    rows.push_back({TextMember(terminals->items[i], "address", i), TextMember(terminals->items[i], "result", i)});
  }
  return rows;
}

}  // namespace

RetryList TerminalsToRetry(const std::string& report_path, const FileReader& read_file) {
  RetryList list;
  const std::string name = "--retry " + report_path + ": ";
  const std::optional<ReportFormat> format = ReportFormatFor(report_path);
  if (!format) {
    list.error = name + "the name must end in .csv or .json, as zvfleet's reports do";
    return list;
  }
  const std::optional<std::string> text = read_file(report_path);
  if (!text) {
    list.error = name + "cannot read the file";
    return list;
  }
  try {
    for (const Row& row : *format == ReportFormat::Csv ? CsvRows(*text) : JsonRows(*text)) {
      if (NeedsRetry(row.result)) list.addresses.push_back(row.address);
    }
  } catch (const std::runtime_error& error) {
    list.addresses.clear();
    list.error = name + "not a zvfleet report: " + error.what();
  }
  return list;
}

}  // namespace zv::fleet
