// The report files read back to what was written: the JSON report's schema,
// terminal texts kept exact in JSON and made safe in CSV (no control byte,
// nothing hidden, no formula), separators, quotes and non-ASCII letters.
#include "fleet/report.h"

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "text/shown_text.h"
#include "report_reader.h"
#include "zv_version.h"

namespace zv::fleet {
namespace {

using test::ReadCsv;
using test::ReadJson;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// A vendor name holding multibyte UTF-8, used to check that non-ASCII letters come back byte for
// byte from both CSV and JSON.
const std::string kUnicodeVendor = "Zelvora \xC3\x9C" "berwachung \xE2\x9C\x93";

// Three results covering a success with full identity, a refusal mid-write and an unreachable
// terminal with no identity, so both filled and empty columns get exercised.
std::vector<TerminalResult> Sample() {
  TerminalResult enabled;
  enabled.address = "127.0.7.1";
  enabled.verdict = Verdict::Enabled;
  enabled.identity = {"ZV-FW 4.2.7", "QMB410", " padded ", kUnicodeVendor, "ZV, \"007\"", "1.0.0"};
  enabled.wifi = "0";
  enabled.zvwifi = "";
  enabled.wifi_after = "1";
  enabled.zvwifi_after = "1";
  enabled.seconds = 0.25;

  TerminalResult refused;
  refused.address = "127.0.7.2";
  refused.verdict = Verdict::Refused;
  refused.step = pass::Step::WriteWifi;
  refused.reason = SdkError{SdkErrorKind::Refused, {}};
  refused.detail = "refused by the terminal";
  refused.left_disabled = true;

  TerminalResult unreachable;
  unreachable.address = "127.0.7.3";
  unreachable.verdict = Verdict::Unreachable;
  unreachable.step = pass::Step::Connect;
  unreachable.reason = SdkError{SdkErrorKind::ConnectTimeout, {}};
  unreachable.detail = "no answer within the connect limit";
  return {enabled, refused, unreachable};
}

RunFacts Facts() {
  RunFacts facts;
  facts.command = "zvfleet enable-wifi 127.0.7.0/29 --report \"my site.json\"";
  facts.verb = "enable-wifi";
  facts.started_at = std::chrono::system_clock::from_time_t(1797092757);  // 2026-12-12T16:25:57Z
  facts.finished_at = facts.started_at + std::chrono::seconds(3);
  return facts;
}

// Results default to Sample(); passing an empty list gives a run with no terminals.
std::string Written(ReportFormat format, const std::vector<TerminalResult>& results = Sample()) {
  std::ostringstream out;
  WriteReport(out, format, Facts(), results);
  return out.str();
}

TEST(Report, FormatFollowsTheFileEnding) {
  EXPECT_EQ(ReportFormatFor("site.csv"), ReportFormat::Csv);
  // The ending is matched without regard to case, and a Windows path with backslashes still
  // counts.
  EXPECT_EQ(ReportFormatFor("C:\\Site\\Report.JSON"), ReportFormat::Json);
  EXPECT_EQ(ReportFormatFor("site.txt"), std::nullopt);
  // A bare "csv" has no dot, so it is not a file ending.
  EXPECT_EQ(ReportFormatFor("csv"), std::nullopt);
}

TEST(Report, CsvReadsBackToTheSameResults) {
  const auto rows = ReadCsv(Written(ReportFormat::Csv));
  ASSERT_EQ(rows.size(), 3u);
  // Each row has one cell per report column, so nothing is dropped or added.
  EXPECT_EQ(rows[0].size(), ReportColumns().size());
  EXPECT_EQ(rows[0].at("address"), "127.0.7.1");
  EXPECT_EQ(rows[0].at("result"), "enabled");
  EXPECT_EQ(rows[0].at("step"), "");
  EXPECT_EQ(rows[0].at("device_text"), " padded ");
  EXPECT_EQ(rows[0].at("manufacturer"), kUnicodeVendor);
  EXPECT_EQ(rows[0].at("serial_number"), "ZV, \"007\"");
  EXPECT_EQ(rows[0].at("zvwifi"), "");
  EXPECT_EQ(rows[0].at("wifi_after"), "1");
  // The 0.25 seconds is written with three decimals as "0.250".
  EXPECT_EQ(rows[0].at("seconds"), "0.250");
  EXPECT_EQ(rows[1].at("result"), "refused");
  EXPECT_EQ(rows[1].at("step"), "write WIFI");
  EXPECT_EQ(rows[1].at("reason"), SdkErrorKindName(SdkErrorKind::Refused));
  EXPECT_EQ(rows[0].at("reason"), "");
  EXPECT_EQ(rows[1].at("left_disabled"), "true");
  EXPECT_EQ(rows[2].at("result"), "unreachable");
  EXPECT_EQ(rows[2].at("detail"), "no answer within the connect limit");
}

// Throws on a missing key so the test fails with the key's name instead of dereferencing null.
const JsonValue& Member(const JsonValue& object, const std::string& key) {
  const JsonValue* value = object.Find(key);
  if (!value) throw std::runtime_error("no member " + key);
  return *value;
}

TEST(Report, JsonHasTheSchemasTopLevelKeysWithTypedValues) {
  const test::JsonReport report = ReadJson(Written(ReportFormat::Json));
  // The top-level keys must appear in exactly this order.
  EXPECT_THAT(report.document.keys, ElementsAre("schema_version", "tool_version", "command", "started_at", "finished_at",
                                "summary", "terminals"));
  const JsonValue& doc = report.document;
  EXPECT_EQ(Member(doc, "schema_version").type, JsonValue::Type::Number);
  EXPECT_EQ(Member(doc, "schema_version").text, "1");
  EXPECT_EQ(Member(doc, "tool_version").text, kVersion);
  EXPECT_EQ(Member(doc, "command").text, Facts().command);
  EXPECT_EQ(Member(doc, "started_at").text, "2026-12-12T16:25:57Z");
  EXPECT_EQ(Member(doc, "finished_at").text, "2026-12-12T16:26:00Z");
  const JsonValue& summary = Member(doc, "summary");
  // Pairs are collected in document order so that ElementsAre checks both the order and each
  // count.
  std::vector<std::pair<std::string, std::string>> counts;
  for (std::size_t i = 0; i < summary.keys.size(); ++i) {
    EXPECT_EQ(summary.items[i].type, JsonValue::Type::Number) << summary.keys[i];
    counts.emplace_back(summary.keys[i], summary.items[i].text);
  }
  // Every verdict is listed, zeros included; Sample gives one enabled, one refused and one
  // unreachable.
  EXPECT_THAT(counts, ElementsAre(std::pair<std::string, std::string>{"enabled", "1"},
                                  std::pair<std::string, std::string>{"already enabled", "0"},
                                  std::pair<std::string, std::string>{"partly written", "0"},
                                  std::pair<std::string, std::string>{"refused", "1"},
                                  std::pair<std::string, std::string>{"wrong machine number", "0"},
                                  std::pair<std::string, std::string>{"unreachable", "1"},
                                  std::pair<std::string, std::string>{"slow", "0"},
                                  std::pair<std::string, std::string>{"failed", "0"},
                                  std::pair<std::string, std::string>{"skipped", "0"},
                                  std::pair<std::string, std::string>{"interrupted", "0"}));

  const JsonValue& terminals = Member(doc, "terminals");
  ASSERT_EQ(terminals.items.size(), 3u);
  const JsonValue& first = terminals.items[0];
  EXPECT_EQ(first.keys.size(), ReportColumns().size());
  EXPECT_EQ(Member(first, "left_disabled").type, JsonValue::Type::Boolean);
  EXPECT_EQ(Member(first, "left_disabled").text, "false");
  EXPECT_EQ(Member(first, "seconds").type, JsonValue::Type::Number);
  EXPECT_EQ(Member(first, "seconds").text, "0.250");
  // A field with no value is JSON null here, whereas CSV shows it as an empty cell.
  EXPECT_EQ(Member(first, "step").type, JsonValue::Type::Null);
  EXPECT_EQ(Member(first, "detail").type, JsonValue::Type::Null);
  EXPECT_EQ(Member(first, "reason").type, JsonValue::Type::Null);
  EXPECT_EQ(Member(terminals.items[2], "reason").text, SdkErrorKindName(SdkErrorKind::ConnectTimeout));
  // An empty answer stays a string, so JSON tells a read empty value apart from one never read
  // (null).
  EXPECT_EQ(Member(first, "zvwifi").type, JsonValue::Type::String);  // answered, empty
  EXPECT_EQ(Member(first, "manufacturer").text, kUnicodeVendor);
  EXPECT_EQ(Member(terminals.items[1], "left_disabled").text, "true");
  // The unreachable terminal was never read, so its identity and option fields are null.
  EXPECT_EQ(Member(terminals.items[2], "firmware_version").type, JsonValue::Type::Null);
  EXPECT_EQ(Member(terminals.items[2], "wifi").type, JsonValue::Type::Null);
}

TEST(Report, JsonLinesAreOneObjectPerLineAndASummaryWithoutTerminals) {
  const std::vector<TerminalResult> results = Sample();
  const std::string line = TerminalJsonLine(results[1]);
  // The only newline is the last byte, so each call yields exactly one line.
  ASSERT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_EQ(Member(ParseJson(line), "step").text, "write WIFI");
  const std::string summary = SummaryJsonLine(Facts(), results);
  ASSERT_EQ(summary.find('\n'), summary.size() - 1);
  const JsonValue parsed = ParseJson(summary);
  EXPECT_EQ(Member(Member(parsed, "summary"), "refused").text, "1");
  // The summary line holds counts but no terminal list.
  EXPECT_EQ(parsed.Find("terminals"), nullptr);
}

// CSV still gets its header, so it reads back with no rows; JSON still has a terminals array,
// which is empty.
TEST(Report, AnEmptyRunIsStillAValidDocument) {
  EXPECT_TRUE(ReadCsv(Written(ReportFormat::Csv, {})).empty());
  EXPECT_TRUE(ReadJson(Written(ReportFormat::Json, {})).terminals.empty());
}

// Texts a hostile terminal may send, each as its product name.
const std::string kHostileTexts[] = {
    "line one\r\nUpdate Zelvora Firmware Success.",
    "lone\nfeed",
    "lone\rreturn",
    std::string("\0nul at start", 13),
    std::string("nul\0in the middle", 17),
    "\x1b]0;retitled\x07\x1b[2J\x1b[H",   // retitle, bell, clear screen
    "back\x08\x08\x08space\x7f",
    "C1 \xC2\x9B" "31m and NEL \xC2\x85 here",  // CSI and NEL as UTF-8
    "WIFI: \xE2\x80\xAE" "0\xE2\x80\xAC",       // right-to-left override, pop
    "zero\xE2\x80\x8Bwidth\xEF\xBB\xBF bom \xE2\x80\xA8 ls \xE2\x81\xA6iso\xE2\x81\xA9",
    "plane 1 \xF0\x9F\x98\x80 stays",
    std::string(70000, 'A'),
};

// The same text goes into several identity fields, including those read back as product_name and
// serial_number, and into wifi and detail, so every text path meets it.
TerminalResult HostileResult(const std::string& text) {
  TerminalResult result;
  result.address = "127.0.7.9";
  result.verdict = Verdict::Read;
  result.identity = {"ZV-FW 4.2.7", text, text, "Zelvora", text, "1.0.0"};
  result.wifi = text;
  result.detail = text;
  return result;
}

TEST(Report, HostileTextsLeaveNoControlByteInCsvAndStayExactInJson) {
  for (const std::string& text : kHostileTexts) {
    const std::string csv = Written(ReportFormat::Csv, {HostileResult(text)});
    const std::string json = Written(ReportFormat::Json, {HostileResult(text)});
    // Records end in CRLF; no other control byte anywhere in the file.
    std::string cells = csv;
    // CRLF pairs are removed first because they are the only record ends allowed; a lone CR or LF
    // inside a cell is still caught below.
    for (std::size_t at; (at = cells.find("\r\n")) != std::string::npos;) cells.erase(at, 2);
    // No byte below 0x20 and no DEL may remain in the CSV.
    for (unsigned char c : cells) ASSERT_TRUE(c >= 0x20 && c != 0x7F) << "byte " << int(c) << " for " << text.substr(0, 40);
    const auto rows = ReadCsv(csv);
    ASSERT_EQ(rows.size(), 1u);
    // The CSV cell holds ShownText(text), the displayable form, not the raw text.
    EXPECT_EQ(rows[0].at("product_name"), ShownText(text)) << text.substr(0, 40);

    // These are the C1, bidirectional and invisible sequences from kHostileTexts; neither file may
    // hold them raw, so JSON has to write them escaped.
    for (const std::string hidden : {"\xC2\x9B", "\xC2\x85", "\xE2\x80\xAE", "\xE2\x80\x8B", "\xEF\xBB\xBF",
                                     "\xE2\x80\xA8", "\xE2\x81\xA6"}) {
      EXPECT_EQ(csv.find(hidden), std::string::npos);
      EXPECT_EQ(json.find(hidden), std::string::npos);
    }
    std::string body = json;
    // JSON lines end in LF only; after removing those, every byte must be printable.
    std::erase(body, '\n');
    for (unsigned char c : body) ASSERT_TRUE(c >= 0x20 && c != 0x7F) << "byte " << int(c) << " in JSON";
    const test::JsonReport report = ReadJson(json);
    // Despite the escaping, JSON reads back to the exact original text, control bytes included.
    EXPECT_EQ(report.terminals.at(0).at("product_name"), text);
    EXPECT_EQ(report.terminals.at(0).at("detail"), text);
  }
}

struct FormulaCase {
  std::string text;
  std::string cell;
};

// A terminal's text must not become a formula in the spreadsheet that opens
// the report: the cell is led by an apostrophe, which shows it as text.
TEST(Report, CsvCellsThatASpreadsheetWouldComputeAreKeptAsText) {
  // A leading = + - or @ gets an apostrophe, even after blanks (ordinary, ideographic or no-break)
  // and in full-width form. A tab becomes the mark, so "\t=1" turns into "^=1", which no longer
  // starts with a trigger. "1=1", "ZV-0001" and all blanks stay unchanged.
  const FormulaCase cases[] = {
      {"=HYPERLINK(\"x\")", "'=HYPERLINK(\"x\")"},
      {"+1", "'+1"},
      {"-2", "'-2"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {" =1+1", "' =1+1"},
      {"   @x", "'   @x"},
      {"\xEF\xBC\x9D" "1+1", "'\xEF\xBC\x9D" "1+1"},            // full-width equals
      {"\xEF\xBC\x8B" "1", "'\xEF\xBC\x8B" "1"},                // full-width plus
      {"\xEF\xBC\x8D" "1", "'\xEF\xBC\x8D" "1"},                // full-width minus
      {"\xEF\xBC\xA0" "x", "'\xEF\xBC\xA0" "x"},                // full-width at
      {"\xE3\x80\x80\xEF\xBC\x9D" "1", "'\xE3\x80\x80\xEF\xBC\x9D" "1"},  // ideographic blank first
      {"\xC2\xA0=1", "'\xC2\xA0=1"},                             // no-break blank first
      {"\t=1", "^=1"},                                           // a tab is shown as the mark
      {"1=1", "1=1"},
      {"ZV-0001", "ZV-0001"},
      {"   ", "   "},
  };
  for (const FormulaCase& c : cases) {
    TerminalResult result = HostileResult(c.text);
    const auto rows = ReadCsv(Written(ReportFormat::Csv, {result}));
    ASSERT_EQ(rows.size(), 1u);
    // serial_number is one of the fields HostileResult fills with the text.
    EXPECT_EQ(rows[0].at("serial_number"), c.cell) << c.text;
  }
}

}  // namespace
}  // namespace zv::fleet
