// --retry: which terminals of an earlier report are visited again, from
// reports as zvfleet writes them and as a person may have edited them.
#include "fleet/retry.h"

#include <filesystem>
#include <map>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fleet/report.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace zv::fleet {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Builds a row with only an address and a verdict; every other field keeps its default, so rows
// written from these differ only in those two cells.
TerminalResult Row(const std::string& address, Verdict verdict) {
  TerminalResult result;
  result.address = address;
  result.verdict = verdict;
  return result;
}

// One terminal of each result, written by the report writer itself.
std::string Written(ReportFormat format) {
  // Seven rows, one per verdict, on addresses .1 to .7; only .1 (Enabled) and .2 (AlreadyEnabled)
  // should drop out of a retry, leaving .3 to .7 in that order.
  const std::vector<TerminalResult> results = {
      Row("127.0.8.1", Verdict::Enabled),     Row("127.0.8.2", Verdict::AlreadyEnabled),
      Row("127.0.8.3", Verdict::Refused),     Row("127.0.8.4", Verdict::Unreachable),
      Row("127.0.8.5", Verdict::Failed),      Row("127.0.8.6", Verdict::Skipped),
      Row("127.0.8.7", Verdict::Read),
  };
  std::ostringstream out;
  // The run facts carry a command line and command name with two empty members; a retry is
  // expected to depend only on the rows, not on these facts.
  WriteReport(out, format, RunFacts{"zvfleet enable-wifi 127.0.8.0/29", "enable-wifi", {}, {}}, results);
  return out.str();
}

// Reports the loader in Retry hands out by name. SITE.CSV checks that the .csv ending is matched
// whatever its case. Each malformed entry trips exactly one error of
// AReportItCannotUseIsAnErrorNamingIt. site.txt holds a valid address but is refused for its name
// alone.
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
    {"no-address.json", "{\"schema_version\": 1, \"terminals\": [{\"result\": \"failed\"}]}"},
    {"site.txt", "127.0.8.1\n"},
};

// The loader ignores the size argument and throws InputFileError for an unknown name. The
// missing.csv case expects that throw to come back as an error string beginning "--retry ", not as
// an exception.
RetryList Retry(const std::string& path) {
  return TerminalsToRetry(path, [](const std::string& name, std::size_t) {
    auto file = kFiles.find(name);
    if (file == kFiles.end()) throw text::InputFileError(name + ": no such file", true);
    return text::InputText(name, file->second);
  });
}

struct Good {
  std::string report;
  std::vector<std::string> addresses;
};

// edited.csv shows that columns are found by their header name, not their position, and that a
// quoted "failed" is compared without its quotes. done.csv holds only finished rows, so the list
// is empty and the error is still empty: nothing to retry is not an error.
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

// Expected errors are substrings, so each case pins only the words that name its cause. In
// short-row.csv the data row has 1 cell against the header's 2, and the header line is the one
// named.
TEST(Retry, AReportItCannotUseIsAnErrorNamingIt) {
  const Bad cases[] = {
      {"missing.csv", "--retry missing.csv: no such file"},
      {"site.txt", "--retry site.txt: the name must end in .csv or .json"},
      {"empty.csv", "not a zvfleet report: it is empty"},
      {"no-result.csv", "no \"address\" and \"result\" columns"},
      {"short-row.csv", "--retry short-row.csv line 2: it has 1 cells, the first line 2"},
      {"broken.json", "--retry broken.json line 1: not valid JSON at byte"},
      {"no-list.json", "line 1: the report has no \"terminals\""},
      {"no-address.json", "line 1: terminal 1 has no \"address\""},
  };
  // Every refused report must also leave the address list empty; no rows read before the fault are
  // kept.
  for (const Bad& c : cases) {
    const RetryList list = Retry(c.report);
    EXPECT_THAT(list.error, HasSubstr(c.error)) << c.report;
    EXPECT_THAT(list.addresses, IsEmpty()) << c.report;
  }
}

// Reports as a person, a spreadsheet or an attacker may have left them, each
// read as data: what a report may not hold is refused naming the file and
// the line, with what the line held cleaned and cut; what it may hold is
// read whatever its line ends or byte-order mark.
TEST(Retry, EveryReportIsReadAsDataByTheOneReader) {
  // CRLF line ends, as the report writer produces them; the lone-CR and LF cases check the other
  // two endings.
  const std::string header = "address,result\r\n";
  const std::string json_start = "{\"schema_version\": 1,\n \"terminals\": [\n";
  struct Case {
    const char* name;
    std::string file;
    std::string bytes;
    std::vector<std::string> addresses;  // when read
    std::string error;                   // when refused
  };
  const Case cases[] = {
      {"a byte-order mark, as spreadsheets save", "bom.csv", "\xEF\xBB\xBF" + header + "127.0.8.1,failed\r\n",
       {"127.0.8.1"}, ""},
      {"lone CR line ends holding a failed row", "cr.csv", "address,result\r127.0.8.1,enabled\r127.0.8.2,failed\r",
       {"127.0.8.2"}, ""},
      {"LF line ends", "lf.json", json_start + "{\"address\": \"127.0.8.3\", \"result\": \"refused\"}]}\n",
       {"127.0.8.3"}, ""},
      {"a file in an address cell", "file.csv", header + "127.0.8.1,failed\r\n@/etc/passwd,failed\r\n", {},
       "--retry file.csv line 3: the address \"@/etc/passwd\" is not one dotted IPv4 address"},
      {"a range in an address cell", "range.csv", header + "127.0.8.1-127.0.8.255,failed\r\n", {},
       "--retry range.csv line 2: the address \"127.0.8.1-127.0.8.255\""},
      {"a block in a JSON address", "block.json", json_start + "{\"address\": \"127.0.8.0/24\", \"result\": \"failed\"}]}",
       {}, "--retry block.json line 3: the address \"127.0.8.0/24\""},
      {"controls and a long word in a cell, cleaned and cut", "hostile.csv",
       header + "\"\x1B]0;x\x07\x1B[2J" + std::string(10'000'000, 'w') + "\",failed\r\n", {},
       "--retry hostile.csv line 2: the address \"^]0;x^^[2Jwww"},
      {"another schema", "schema.json", "{\"schema_version\": 99, \"terminals\": []}", {},
       "--retry schema.json line 1: its \"schema_version\" is \"99\"; this zvfleet reads schema 1 only"},
      {"a key given twice", "twice.json",
       json_start + "{\"address\": \"127.0.8.1\", \"result\": \"failed\",\n \"result\": \"enabled\"}]}", {},
       "--retry twice.json line 4: not valid JSON at byte 84: the key \"result\" is given twice"},
      {"a wrong type", "type.json", json_start + "{\"address\": \"127.0.8.1\",\n \"result\": 3}]}", {},
       "--retry type.json line 4: terminal 1's \"result\" is a number, not a text"},
      {"a schema version of the wrong type", "schema-text.json", "{\"schema_version\": \"1\", \"terminals\": []}", {},
       "--retry schema-text.json line 1: the report's \"schema_version\" is a text, not a number"},
      {"a CSV cut short inside a quoted cell", "cut.csv", header + "127.0.8.1,\"fai", {},
       "--retry cut.csv line 2: a quoted cell begun on line 2 is never closed"},
      {"a JSON report cut short", "cut.json", json_start + "{\"address\": \"127.0.8.1\"", {},
       "--retry cut.json line 3: not valid JSON"},
  };
  for (const Case& c : cases) {
    // The loader returns this case's bytes for any name, so only the ending of c.file decides
    // whether the bytes are read as CSV or JSON.
    const RetryList list = TerminalsToRetry(c.file, [&](const std::string& name, std::size_t) {
      return text::InputText(name, c.bytes);
    });
    EXPECT_THAT(list.addresses, ElementsAreArray(c.addresses)) << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(list.error, "") << c.name;
    } else {
      // Only the first 300 characters are searched, and the whole message must stay under 1000.
      // The ten-million-byte cell in hostile.csv must therefore be cut, not echoed.
      EXPECT_THAT(list.error.substr(0, 300), HasSubstr(c.error)) << c.name;
      EXPECT_LT(list.error.size(), 1000u) << c.name;
    }
  }
}

#ifndef _WIN32
// The files themselves: an endless device (here behind a name a report may
// have) or a FIFO nobody writes to is refused at once, naming it, as a
// report and as an @FILE of targets.
TEST(Retry, AFileThatIsNoRegularFileIsRefusedAtOnce) {
  namespace fs = std::filesystem;
  // Both names end in .csv, so the name check passes and any refusal must come from what kind of
  // file the path is.
  const fs::path fifo = fs::temp_directory_path() / "zvfleet-retry-fifo.csv";
  const fs::path zero = fs::temp_directory_path() / "zvfleet-retry-zero.csv";
  // Clears what an earlier, interrupted run left behind; otherwise mkfifo and create_symlink would
  // fail on an existing path.
  fs::remove(fifo);
  fs::remove(zero);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A link to /dev/zero: the check must follow the link and see a device. Reading it instead would
  // never reach an end.
  fs::create_symlink("/dev/zero", zero);
  const struct {
    fs::path path;
    const char* kind;
  } cases[] = {{fifo, "is a FIFO"}, {zero, "is a device"}};
  for (const auto& c : cases) {
    const std::string path = c.path.string();
    const std::string said = path + ": " + c.kind;
    // No loader is passed, so the real file reader is used here.
    const RetryList list = TerminalsToRetry(path);
    EXPECT_THAT(list.error, HasSubstr(said));
    EXPECT_THAT(list.addresses, IsEmpty());
    // The same path as an @FILE target must give exactly one error with the same wording, "<path>:
    // is a FIFO" or "is a device".
    const TargetList targets = ParseTargets({std::string(1, '@').append(path)});
    ASSERT_EQ(targets.errors.size(), 1u);
    EXPECT_THAT(targets.errors[0], HasSubstr(said));
  }
  fs::remove(fifo);
  fs::remove(zero);
}
#endif

}  // namespace
}  // namespace zv::fleet
