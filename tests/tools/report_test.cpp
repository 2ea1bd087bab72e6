// The report files read back, by readers of their own, to what was written:
// texts from terminals with separators, quotes, line breaks and non-ASCII
// letters included.
#include "tools/zvfleet/report.h"

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/tools/report_reader.h"

namespace zv::fleet {
namespace {

using test::ReadCsv;
using test::ReadJson;

// Packs a comma, quotes, a line break, a tab and the byte 0x01 into one value, so the CSV must
// quote it and double its quotes, and the JSON must escape each control character.
const std::string kAwkwardSerial = "ZV, \"007\"\nline two\ttab\x01";
const std::string kUnicodeVendor = "Zelvora Überwachung \xE2\x9C\x93";

std::vector<TerminalResult> Sample() {
  TerminalResult enabled;
  enabled.address = "127.0.7.1";
  enabled.verdict = Verdict::Enabled;
  // The identity fields follow the order the formula test reads back: firmware, product name,
  // device text, manufacturer, serial. The spaces in " padded " check that nothing is trimmed.
  enabled.identity = {"ZV-FW 4.2.7", "QMB410", " padded ", kUnicodeVendor, kAwkwardSerial, "1.0.0"};
  enabled.wifi = "0";
  // An empty answer, which both formats must keep as an empty string and not as null.
  enabled.zvwifi = "";
  enabled.wifi_after = "1";
  enabled.zvwifi_after = "1";
  enabled.seconds = 0.25;

  TerminalResult refused;
  refused.address = "127.0.7.2";
  refused.verdict = Verdict::Refused;
  refused.step = "write WIFI";
  refused.detail = "refused by the terminal";
  refused.left_disabled = true;

  TerminalResult unreachable;
  unreachable.address = "127.0.7.3";
  unreachable.verdict = Verdict::Unreachable;
  unreachable.step = "connect";
  unreachable.detail = "no answer within the connect limit";
  return {enabled, refused, unreachable};
}

std::string Written(ReportFormat format) {
  std::ostringstream out;
  WriteReport(out, format, "enable-wifi", Sample());
  return out.str();
}

TEST(Report, FormatFollowsTheFileEnding) {
  EXPECT_EQ(ReportFormatFor("site.csv"), ReportFormat::Csv);
  EXPECT_EQ(ReportFormatFor("C:\\Site\\Report.JSON"), ReportFormat::Json);
  EXPECT_EQ(ReportFormatFor("site.txt"), std::nullopt);
  // A bare "csv" has no dot before the ending, so it names no format.
  EXPECT_EQ(ReportFormatFor("csv"), std::nullopt);
}

TEST(Report, CsvReadsBackToTheSameResults) {
  const auto rows = ReadCsv(Written(ReportFormat::Csv));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].size(), ReportColumns().size());
  EXPECT_EQ(rows[0].at("address"), "127.0.7.1");
  EXPECT_EQ(rows[0].at("result"), "enabled");
  EXPECT_EQ(rows[0].at("device_text"), " padded ");
  EXPECT_EQ(rows[0].at("manufacturer"), kUnicodeVendor);
  EXPECT_EQ(rows[0].at("serial_number"), kAwkwardSerial);
  EXPECT_EQ(rows[0].at("zvwifi"), "");
  EXPECT_EQ(rows[0].at("wifi_after"), "1");
  // Seconds are written with three decimals, so 0.25 becomes "0.250".
  EXPECT_EQ(rows[0].at("seconds"), "0.250");
  EXPECT_EQ(rows[1].at("result"), "refused");
  EXPECT_EQ(rows[1].at("step"), "write WIFI");
  EXPECT_EQ(rows[1].at("left_disabled"), "true");
  EXPECT_EQ(rows[2].at("result"), "unreachable");
  EXPECT_EQ(rows[2].at("detail"), "no answer within the connect limit");
}

TEST(Report, JsonReadsBackToTheSameResultsWithUnansweredAsNull) {
  const test::JsonReport report = ReadJson(Written(ReportFormat::Json));
  EXPECT_EQ(report.command, "enable-wifi");
  ASSERT_EQ(report.terminals.size(), 3u);
  const auto& first = report.terminals[0];
  EXPECT_EQ(first.size(), ReportColumns().size());
  EXPECT_EQ(first.at("result"), "enabled");
  EXPECT_EQ(first.at("serial_number"), kAwkwardSerial);
  EXPECT_EQ(first.at("manufacturer"), kUnicodeVendor);
  EXPECT_EQ(first.at("zvwifi"), "");
  EXPECT_EQ(first.at("seconds"), "0.250");
  EXPECT_EQ(report.terminals[1].at("left_disabled"), "true");
  // The unreachable terminal never answered, so its identity and WiFi fields come back as null
  // rather than as empty text.
  EXPECT_EQ(report.terminals[2].at("firmware_version"), std::nullopt);
  EXPECT_EQ(report.terminals[2].at("wifi"), std::nullopt);
  // The result name must map back to the same Verdict through VerdictFromName.
  EXPECT_EQ(VerdictFromName(*report.terminals[2].at("result")), Verdict::Unreachable);
}

TEST(Report, AnEmptyRunIsStillAValidDocument) {
  std::ostringstream csv, json;
  WriteReport(csv, ReportFormat::Csv, "info", {});
  WriteReport(json, ReportFormat::Json, "info", {});
  // A header alone and an empty text both read as zero rows. The JSON's empty terminals array is
  // taken by the reader's Take(']').
  EXPECT_TRUE(ReadCsv(csv.str()).empty());
  EXPECT_TRUE(ReadJson(json.str()).terminals.empty());
}

// A terminal's text must not become a formula in the spreadsheet that opens
// the report: the cell is led by an apostrophe, which shows it as text.
TEST(Report, CsvCellsThatLookLikeFormulasAreKeptAsText) {
  TerminalResult hostile;
  hostile.address = "127.0.7.4";
  hostile.verdict = Verdict::Read;
  hostile.identity = {"=HYPERLINK(\"x\")", "+1", "-2", "@SUM(A1)", "ok", "1.0.0"};
  std::ostringstream out;
  WriteReport(out, ReportFormat::Csv, "info", {hostile});
  const auto rows = ReadCsv(out.str());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("firmware_version"), "'=HYPERLINK(\"x\")");
  EXPECT_EQ(rows[0].at("product_name"), "'+1");
  EXPECT_EQ(rows[0].at("device_text"), "'-2");
  EXPECT_EQ(rows[0].at("manufacturer"), "'@SUM(A1)");
  // Only cells led by =, +, - or @ gain the apostrophe; ordinary text such as "ok" is written
  // unchanged.
  EXPECT_EQ(rows[0].at("serial_number"), "ok");
}

}  // namespace
}  // namespace zv::fleet
