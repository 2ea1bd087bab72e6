/*
 * Reads an earlier zvfleet report, CSV or JSON by its name, into rows of address, result and step,
 * and from them picks the terminals --retry runs again. CsvRows and JsonRows check the file's
 * shape and throw ReportFault with the line at fault. CheckedAddress limits every address to one
 * dotted IPv4 address. TerminalsToRetry keeps the rows whose result is not a success, marks those
 * whose earlier pass reached a write, and turns any fault or read error into RetryList::error with
 * no addresses.
 */
#include "retry.h"

#include <map>
#include <optional>
#include <stdexcept>

#include "report.h"
#include "text/csv.h"
#include "text/input_file.h"
#include "text/ipv4.h"
#include "text/json.h"
#include "text/shown_text.h"

namespace zv::fleet {
namespace {

using text::JsonValue;
using text::ParseCsv;
using text::ParseJson;

struct Row {
  std::string address;
  std::string result;
  std::string step;  // empty: none, or a report without the column
};

// What is wrong with the report, on which line (0: the file as a whole).
struct ReportFault {
  std::size_t line;
  std::string what;
};

// A report names each terminal by its address alone: a cell holding a file
// (@FILE), a range or a block would have --retry read or reach what the
// report's author never ran against.
std::string CheckedAddress(std::string cell, std::size_t line) {
  if (!text::ParseDottedIpv4(std::string_view(cell)))
    throw ReportFault{line, "the address " + text::Echo(cell) + " is not one dotted IPv4 address (a.b.c.d), "
                            "which is all a report's address may be"};
  return cell;
}

// Anything but the four success texts is retried, including a result text this zvfleet does not
// know, so an unrecognised row gets another pass.
bool NeedsRetry(const std::string& result) {
  return result != "enabled" && result != "already enabled" && result != "key set" && result != "key already set";
}

// A row counts by its step even when its result is not "partly written", so a failure at verify or
// restart still forces a write and a restart on the next run.
bool RestartRequired(const Row& row) {
  if (row.result == "partly written" || row.result == "interrupted") return true;
  for (const char* step : {"write WIFI", "write ZVWIFI", "verify", "enable", "restart"}) {
    if (row.step == step) return true;
  }
  return false;
}

// Throws ReportFault saying what is wrong with the report.
std::vector<Row> CsvRows(const text::InputText& file) {
  std::vector<std::size_t> lines;
  std::vector<std::vector<std::string>> records;
  try {
    // `lines` receives, for each record, the file line it is reported at, which the faults below
    // use.
    records = ParseCsv(file.text(), &lines);
  } catch (const text::CsvError& error) {
    throw ReportFault{error.line, error.what()};
  }
  if (records.empty()) throw ReportFault{0, "it is empty"};
  std::map<std::string, std::size_t> column;
  // Each header cell is mapped to its index. A name given twice keeps its last position.
  for (std::size_t i = 0; i < records[0].size(); ++i) column[records[0][i]] = i;
  if (!column.count("address") || !column.count("result")) {
    throw ReportFault{1, "the first line has no \"address\" and \"result\" columns"};
  }
  std::vector<Row> rows;
  for (std::size_t r = 1; r < records.size(); ++r) {
    // Every row must have exactly the header's cell count, which keeps the column indexes below in
    // range.
    if (records[r].size() != records[0].size()) {
      throw ReportFault{lines[r], "it has " + std::to_string(records[r].size()) + " cells, the first line " +
                                      std::to_string(records[0].size())};
    }
    // Without a step column, every row's step is empty, and RestartRequired then goes by the
    // result alone.
    rows.push_back({CheckedAddress(records[r][column["address"]], lines[r]), records[r][column["result"]],
                    column.count("step") ? records[r][column["step"]] : std::string()});
  }
  return rows;
}

// The member `key` of `object`, which must be of `type`; nullptr when it is
// missing and may be.
const JsonValue* Member(const text::InputText& file, const JsonValue& object, const std::string& key,
                        JsonValue::Type type, const std::string& owner, bool optional = false) {
  // A missing key is reported at the enclosing object's line, a wrong type at the value's own
  // line.
  const JsonValue* value = object.Find(key);
  if (!value) {
    if (optional) return nullptr;
    throw ReportFault{file.LineAt(object.at), owner + " has no \"" + key + "\""};
  }
  if (value->type != type) {
    throw ReportFault{file.LineAt(value->at), owner + "'s \"" + key + "\" is " + text::JsonTypeName(value->type) +
                                                   ", not " + text::JsonTypeName(type)};
  }
  return value;
}

std::vector<Row> JsonRows(const text::InputText& file) {
  JsonValue document;
  try {
    document = ParseJson(file.text());
  } catch (const text::JsonError& error) {
    throw ReportFault{file.LineAt(error.offset), error.what()};
  }
  if (document.type != JsonValue::Type::Object)
    throw ReportFault{file.LineAt(document.at), std::string("it is ") + text::JsonTypeName(document.type) +
                                                    ", not an object"};
  // The version is compared by its text with std::to_string(kReportSchemaVersion). Any other text
  // is refused before a single terminal is read.
  const JsonValue* version = Member(file, document, "schema_version", JsonValue::Type::Number, "the report");
  if (version->text != std::to_string(kReportSchemaVersion)) {
    throw ReportFault{file.LineAt(version->at), "its \"schema_version\" is " + text::Echo(version->text) +
                                                    "; this zvfleet reads schema " +
                                                    std::to_string(kReportSchemaVersion) + " only"};
  }
  const JsonValue* terminals = Member(file, document, "terminals", JsonValue::Type::Array, "the report");
  std::vector<Row> rows;
  for (std::size_t i = 0; i < terminals->items.size(); ++i) {
    const JsonValue& terminal = terminals->items[i];
    // Terminals are numbered from 1 in messages, in array order.
    const std::string owner = "terminal " + std::to_string(i + 1);
    if (terminal.type != JsonValue::Type::Object)
      throw ReportFault{file.LineAt(terminal.at), owner + " is " + text::JsonTypeName(terminal.type) +
                                                      ", not an object"};
    const JsonValue* address = Member(file, terminal, "address", JsonValue::Type::String, owner);
    const JsonValue* result = Member(file, terminal, "result", JsonValue::Type::String, owner);
    // null where the pass stopped nowhere (it succeeded), as the writer puts it
    const JsonValue* step_value = terminal.Find("step");
    // A missing or null step both mean none. Any other type than string is still a fault, raised
    // through Member.
    const bool no_step = !step_value || step_value->type == JsonValue::Type::Null;
    const JsonValue* step = no_step ? nullptr : Member(file, terminal, "step", JsonValue::Type::String, owner);
    rows.push_back({CheckedAddress(address->text, file.LineAt(address->at)), result->text,
                    step ? step->text : std::string()});
  }
  return rows;
}

}  // namespace

RetryList TerminalsToRetry(const std::string& report_path, const FileReader& read_file) {
  RetryList list;
  const std::optional<ReportFormat> format = ReportFormatFor(report_path);
  // The name is checked before the file is opened, so a wrong ending costs no read.
  if (!format) {
    list.error = "--retry " + ShownText(report_path) + ": the name must end in .csv or .json, as zvfleet's reports do";
    return list;
  }
  try {
    const text::InputText file = read_file(report_path, kMaxReportFileBytes);
    try {
      // The conditional yields a temporary vector, which the range-for keeps alive for the loop.
      // addresses and restart_required grow together, one entry per retried row.
      for (const Row& row : *format == ReportFormat::Csv ? CsvRows(file) : JsonRows(file)) {
        if (!NeedsRetry(row.result)) continue;
        list.addresses.push_back(row.address);
        list.restart_required.push_back(RestartRequired(row));
      }
    } catch (const ReportFault& fault) {
      // A fault partway through leaves no partial list: the rows already taken are dropped, and
      // only the error remains.
      list.addresses.clear();
      list.restart_required.clear();
      // A fault.line of 0 concerns the file as a whole, so the message names the file and no line.
      list.error = "--retry " + (fault.line ? file.At(fault.line, fault.what)
                                            : file.name() + ": not a zvfleet report: " + fault.what);
    }
  } catch (const text::InputFileError& error) {
    list.error = std::string("--retry ") + error.what();
  }
  return list;
}

}  // namespace zv::fleet
