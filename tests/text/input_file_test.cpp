// The one input-file reader: which files it reads at all, how it splits
// them into lines, and how its messages name the file.
#include "text/input_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zv::text {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keeps just the text of each line SplitLines finds, so a case compares against plain strings;
// numbering is checked separately below.
std::vector<std::string> LineTexts(std::string_view text) {
  std::vector<std::string> texts;
  for (const InputLine& line : SplitLines(text)) texts.emplace_back(line.text);
  return texts;
}

TEST(InputLines, EveryLineEndEndsALineAndTheByteOrderMarkIsSkipped) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // A line ends at LF, CR LF or a lone CR, so "a\r\rb" gives "a", "", "b". Only a leading
  // byte-order mark is dropped; a second one stays in the first line's text.
  const Case cases[] = {
      {"empty", "", {}},
      {"no line end at the end", "a", {"a"}},
      {"LF", "a\nb\n", {"a", "b"}},
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"a lone CR, as old editors save", "a\rb\r", {"a", "b"}},
      {"all three mixed, empty lines kept", "a\r\rb\r\n\nc", {"a", "", "b", "", "c"}},
      {"byte-order mark", "\xEF\xBB\xBF" "a\nb", {"a", "b"}},
      {"a second mark is text", "\xEF\xBB\xBF\xEF\xBB\xBF" "a", {"\xEF\xBB\xBF" "a"}},
  };
  for (const Case& c : cases) {
    const InputText file("f", c.bytes);
    EXPECT_EQ(LineTexts(file.text()), c.lines) << c.name;
    // Counted here on its own, so the numbers must run 1, 2, 3 with no gap or repeat.
    std::size_t number = 0;
    for (const InputLine& line : file.Lines()) {
      EXPECT_EQ(line.number, ++number) << c.name;
      EXPECT_EQ(file.LineAt(static_cast<std::size_t>(line.text.data() - file.text().data())), line.number) << c.name;
    }
  }
}

TEST(InputLines, AMessageNamesFileAndLineAndRepeatsTheTextCleanedAndCut) {
  const InputText file("site\x1B[2J.txt", "");
  // Ten million 'x' after an escape sequence: the message must show ESC and BEL as "^", cut the
  // text, say how many more there were, and stay under 1000 bytes.
  const std::string message = file.At(7, "no address in " + Echo("\x1B]0;owned\x07" + std::string(10'000'000, 'x')));
  EXPECT_TRUE(message.starts_with("site^[2J.txt line 7: no address in \"^]0;owned^xxx")) << message.substr(0, 80);
  EXPECT_NE(message.find("more)\""), std::string::npos);
  EXPECT_LT(message.size(), 1000u);
}

// A folder of its own per test, removed afterwards.
class InputFiles : public ::testing::Test {
 protected:
  // Named after the current test and removed first, so files left by an earlier run that stopped
  // early cannot leak into this one.
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("zv-input-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    // The error code swallows a failed removal, so cleanup cannot fail a test that passed.
    fs::remove_all(folder_, ignored);
  }
  fs::path Write(const std::string& name, const std::string& bytes) const {
    // Binary mode keeps the bytes as given, with no newline translation.
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
    return folder_ / name;
  }
  // The message ReadInputFile throws, or "" when it reads the file; within
  // 5 s, so a reader that waits on a FIFO fails rather than hangs.
  static std::string ReadError(const fs::path& path, std::size_t max_bytes, Links links = Links::Follow) {
    // Reads on another thread so the wait below can time out. Only InputFileError is caught; any
    // other exception reaches get() and fails the test.
    auto reading = std::async(std::launch::async, [=] {
      try {
        ReadInputFile(path, max_bytes, links);
        return std::string();
      } catch (const InputFileError& e) {
        return std::string(e.what());
      }
    });
    if (reading.wait_for(5s) == std::future_status::ready) return reading.get();
#ifndef _WIN32
    // Opening the FIFO for writing completes the open a blocked reader is waiting in; closing at
    // once then gives that reader end of file.
    close(open(path.c_str(), O_WRONLY | O_NONBLOCK));  // lets a reader blocked on a FIFO go
#endif
    // The test does not return while a reader is still running.
    reading.wait();
    return "still reading after 5 s";
  }

  fs::path folder_;
};

TEST_F(InputFiles, OnlyARegularFileWithinItsCapIsRead) {
  // With the cap of 100 used below, 100 bytes must be read and 101 refused.
  const fs::path exact = Write("exact", std::string(100, 'x'));
  const fs::path larger = Write("larger", std::string(101, 'x'));
  fs::create_directories(folder_ / "a folder");
  struct Case {
    const char* name;
    fs::path path;
    std::string error;  // "" for read
  };
  std::vector<Case> cases = {
      {"at the cap", exact, ""},
      {"one byte past the cap", larger, "is larger than 100 bytes"},
      {"a folder", folder_ / "a folder", "is a folder, not a regular file"},
      {"missing", folder_ / "missing", "no such file"},
  };
#ifdef _WIN32
  cases.push_back({"a device", "NUL", "is a device, not a regular file"});
#else
  // No one ever opens this FIFO for writing, so a reader that opened it plainly would block.
  ASSERT_EQ(mkfifo((folder_ / "fifo").c_str(), 0600), 0);
  cases.push_back({"a FIFO nobody writes to: refused at once, not waited on", folder_ / "fifo", "is a FIFO"});
  // /dev/zero never ends, so only a refusal before reading lets this case finish.
  cases.push_back({"an endless device", "/dev/zero", "is a device, not a regular file"});
#endif
  for (const Case& c : cases) {
    const std::string error = ReadError(c.path, 100);
    if (c.error.empty()) {
      EXPECT_EQ(error, "") << c.name;
      continue;
    }
    // Every refusal starts with the path as given, then ": ".
    EXPECT_TRUE(error.starts_with(c.path.string() + ": ")) << c.name << ": " << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  }
}

TEST_F(InputFiles, ALinkIsFollowedOrRefusedAsTheCallerSays) {
  const fs::path target = Write("target", "a\n");
  std::error_code made;
  fs::create_symlink(target, folder_ / "link", made);
  // Making a link can fail where the process lacks the right to do so; the test is then skipped
  // rather than failed.
  if (made) GTEST_SKIP() << "no symbolic links here: " << made.message();
  EXPECT_EQ(ReadInputFile(folder_ / "link", 100, Links::Follow).text(), "a\n");
  // The same link is now refused, and the message must call it a symbolic link.
  const std::string error = ReadError(folder_ / "link", 100, Links::Refuse);
  EXPECT_TRUE(error.starts_with((folder_ / "link").string() + ": ")) << error;
  EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
}

}  // namespace
}  // namespace zv::text
