// --retry: which terminals of an earlier report are visited again, from
// reports as zvfleet writes them and as a person may have edited them.
#include "fleet/retry.h"

#include <map>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fleet/report.h"

namespace zv::fleet {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TerminalResult Row(const std::string& address, Verdict verdict) {
  TerminalResult result;
  result.address = address;
  result.verdict = verdict;
  return result;
}

// One terminal of each result, written by the report writer itself.
std::string Written(ReportFormat format) {
  const std::vector<TerminalResult> results = {
      Row("127.0.8.1", Verdict::Enabled),     Row("127.0.8.2", Verdict::AlreadyEnabled),
      Row("127.0.8.3", Verdict::Refused),     Row("127.0.8.4", Verdict::Unreachable),
      Row("127.0.8.5", Verdict::Failed),      Row("127.0.8.6", Verdict::Skipped),
      Row("127.0.8.7", Verdict::Read),
  };
  std::ostringstream out;
  WriteReport(out, format, RunFacts{"zvfleet enable-wifi 127.0.8.0/29", "enable-wifi", {}, {}}, results);
  return out.str();
}

const std::map<std::string, std::string> kFiles = {
    {"site.csv", Written(ReportFormat::Csv)},
    {"site.json", Written(ReportFormat::Json)},
    {"SITE.CSV", Written(ReportFormat::Csv)},
    // Edited in a spreadsheet: columns moved, LF line ends, a quoted cell.
    {"edited.csv", "result,address\n\"failed\",127.0.8.9\nenabled,127.0.8.10\n"},
    {"done.csv", "address,result\r\n127.0.8.1,enabled\r\n127.0.8.2,already enabled\r\n"},
    {"empty.csv", ""},
    {"no-result.csv", "address,detail\r\n127.0.8.1,x\r\n"},
    {"short-row.csv", "address,result\r\n127.0.8.1\r\n"},
    {"broken.json", "{\"terminals\": [{\"address\": \"127.0.8.1\", "},
    {"no-list.json", "{\"schema_version\": 1}"},
    {"no-address.json", "{\"terminals\": [{\"result\": \"failed\"}]}"},
    {"site.txt", "127.0.8.1\n"},
};

RetryList Retry(const std::string& path) {
  return TerminalsToRetry(path, [](const std::string& name) -> std::optional<std::string> {
    auto file = kFiles.find(name);
    if (file == kFiles.end()) return std::nullopt;
    return file->second;
  });
}

struct Good {
  std::string report;
  std::vector<std::string> addresses;
};

TEST(Retry, TakesEveryTerminalNeitherEnabledNorAlreadyEnabled) {
  const std::vector<std::string> not_done = {"127.0.8.3", "127.0.8.4", "127.0.8.5", "127.0.8.6", "127.0.8.7"};
  const Good cases[] = {
      {"site.csv", not_done},
      {"site.json", not_done},
      {"SITE.CSV", not_done},
      {"edited.csv", {"127.0.8.9"}},
      {"done.csv", {}},
  };
  for (const Good& c : cases) {
    const RetryList list = Retry(c.report);
    EXPECT_EQ(list.error, "") << c.report;
    EXPECT_THAT(list.addresses, ElementsAreArray(c.addresses)) << c.report;
  }
}

struct Bad {
  std::string report;
  std::string error;
};

TEST(Retry, AReportItCannotUseIsAnErrorNamingIt) {
  const Bad cases[] = {
      {"missing.csv", "--retry missing.csv: cannot read the file"},
      {"site.txt", "--retry site.txt: the name must end in .csv or .json"},
      {"empty.csv", "not a zvfleet report: it is empty"},
      {"no-result.csv", "no \"address\" and \"result\" columns"},
      {"short-row.csv", "line 2 has 1 cells, the first line 2"},
      {"broken.json", "--retry broken.json: not a zvfleet report: not valid JSON at byte"},
      {"no-list.json", "it has no \"terminals\" list"},
      {"no-address.json", "terminal 1 has no \"address\" text"},
  };
  for (const Bad& c : cases) {
    const RetryList list = Retry(c.report);
    EXPECT_THAT(list.error, HasSubstr(c.error)) << c.report;
    EXPECT_THAT(list.addresses, IsEmpty()) << c.report;
  }
}

}  // namespace
}  // namespace zv::fleet
