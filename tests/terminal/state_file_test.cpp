#include "terminal/state_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "terminal/terminal.h"
#include "terminal/terminal_state.h"
#include "raw_client.h"

namespace zv::term {
namespace {

namespace fs = std::filesystem;

// A folder of its own per test, removed afterwards.
class StateFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() /
              (std::string("zvterminal-") + info->test_suite_name() + "-" + info->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path File(const std::string& name) const { return folder_ / name; }
  static std::string Read(const fs::path& path) { return testing::ReadWhole(path); }
  static void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static Config WithState(const fs::path& path) {
    Config config;
    config.listen = {{"127.0.4.1", 0}};
    config.state_file = path;
    return config;
  }

  fs::path folder_;
};

TEST(StateText, GoodFilesParse) {
  struct Case {
    const char* name;
    std::string text;
    Options options;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"two lines", "WIFI=1\nZVWIFI=0\n", {{"WIFI", "1"}, {"ZVWIFI", "0"}}},
      {"no final line break", "WIFI=1", {{"WIFI", "1"}}},
      {"empty value, '=' in a value", "A=\nB=x=y\n", {{"A", ""}, {"B", "x=y"}}},
      {"Windows line ends, blank lines", "A=1\r\n\r\n\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"UTF-8 and blanks kept", " K\xC3\xBC = v \n", {{" K\xC3\xBC ", " v "}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseState(c.text), c.options) << c.name;
}

TEST(StateText, BadFilesNameTheLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"no '='", "WIFI=1\nZVWIFI\n", "line 2: no '='"},
      {"empty key", "=1\n", "line 1: empty key"},
      {"carriage return inside", "A=1\rB=2\n", "line 1: line break in the value"},
      {"key twice", "A=1\nA=2\n", "line 2: key \"A\" given twice"},
      {"blank but not empty", "A=1\n \n", "line 2: no '='"},
      {"value too long to read back", "A=" + std::string(kMaxStoredText + 1, 'x') + "\n",
       "line 1: value too long"},
  };
  for (const Case& c : cases) {
    try {
      ParseState(c.text);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const StateFileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

TEST_F(StateFolder, SaveReplacesTheFileWholeAndLeavesNoTemporary) {
  const fs::path path = File("state");
  Write(path, "OLD=1\n");
  SaveStateFile(path, {{"WIFI", "1"}, {"ZVWIFI", "\xE2\x82\xAC"}});
  EXPECT_EQ(Read(path), "WIFI=1\nZVWIFI=\xE2\x82\xAC\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
  Options loaded;
  ASSERT_TRUE(LoadStateFile(path, loaded));
  EXPECT_EQ(loaded, (Options{{"WIFI", "1"}, {"ZVWIFI", "\xE2\x82\xAC"}}));
}

TEST_F(StateFolder, StaleTemporaryFromAnInterruptedSaveIsHarmless) {
  const fs::path path = File("state");
  Write(path, "WIFI=1\n");
  Write(File("state.tmp"), "WIFI=torn");
  Options loaded;
  ASSERT_TRUE(LoadStateFile(path, loaded));
  EXPECT_EQ(loaded.at("WIFI"), "1");
  SaveStateFile(path, {{"WIFI", "2"}});
  EXPECT_EQ(Read(path), "WIFI=2\n");
  EXPECT_FALSE(fs::exists(File("state.tmp")));
}

TEST_F(StateFolder, MissingFileStartsFromDefaultsAndIsCreated) {
  const fs::path path = File("fresh");
  TerminalState state(WithState(path));
  EXPECT_EQ(state.ReadOption("WIFI"), "0");
  EXPECT_EQ(Read(path), "WIFI=0\nZVWIFI=0\n");
}

TEST_F(StateFolder, FileKeepsDefaultsItDoesNotName) {
  const fs::path path = File("partial");
  Write(path, "WIFI=1\nEXTRA=x\n");
  TerminalState state(WithState(path));
  EXPECT_EQ(state.ReadOption("WIFI"), "1");
  EXPECT_EQ(state.ReadOption("ZVWIFI"), "0");
  EXPECT_EQ(state.ReadOption("EXTRA"), "x");
}

TEST_F(StateFolder, BadStateIsAClearErrorAtStart) {
  Write(File("bad"), "WIFI=1\nnonsense\n");
  fs::create_directories(File("a folder"));
  struct Case {
    const char* name;
    fs::path path;
    std::string message;
  };
  const Case cases[] = {
      {"a bad line", File("bad"), "line 2: no '='"},
      {"a folder", File("a folder"), "is a folder"},
      {"in a missing folder", File("missing") / "state", "cannot write"},
  };
  for (const Case& c : cases) {
    Terminal terminal(WithState(c.path));
    const std::string message = testing::StartError(terminal);
    EXPECT_NE(message.find(c.path.string()), std::string::npos) << c.name << ": " << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
  }
  EXPECT_EQ(Read(File("bad")), "WIFI=1\nnonsense\n");  // left for the user to mend
}

TEST_F(StateFolder, EveryChangeIsOnDiskAndANewTerminalLoadsIt) {
  const fs::path path = File("state");
  {
    Terminal terminal(WithState(path));
    terminal.Start();
    testing::RawClient client;
    ASSERT_TRUE(client.Link(testing::FirstEndpoint(terminal)));
    ASSERT_EQ(client.Call(testing::WriteOption("WIFI", "1"))->status, proto::Status::Ok);
    EXPECT_EQ(Read(path), "WIFI=1\nZVWIFI=0\n");  // before the terminal stops
    ASSERT_EQ(client.Call(testing::WriteOption("ZVWIFI", "1"))->status, proto::Status::Ok);
    ASSERT_EQ(client.Call(testing::WriteOption("WIFI", "x\ny"))->status, proto::Status::Refused);
    EXPECT_EQ(Read(path), "WIFI=1\nZVWIFI=1\n");
  }
  Terminal again(WithState(path));
  again.Start();
  EXPECT_EQ(again.Option("WIFI"), "1");
  EXPECT_EQ(again.Option("ZVWIFI"), "1");
}

TEST_F(StateFolder, AWriteThatCannotBeStoredIsRefusedAndNotKept) {
  const fs::path inner = File("inner");
  fs::create_directories(inner);
  TerminalState state(WithState(inner / "state"));
  fs::remove_all(inner);  // the folder is gone: the next save cannot succeed
  EXPECT_EQ(state.WriteOption("WIFI", "1"), proto::Status::Refused);
  EXPECT_EQ(state.ReadOption("WIFI"), "0");
}

}  // namespace
}  // namespace zv::term
