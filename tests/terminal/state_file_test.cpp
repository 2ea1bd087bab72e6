/*
 * Tests the state kept for each terminal. ParseState reads key=value text into Options, rejecting
 * bad lines with a StateFileError that names the line and quotes the text cleaned and cut.
 * SaveStateFile replaces a file whole, and LoadStateFile reads it back. TerminalState and Terminal
 * load state at start, refuse to serve when it is bad, and save on each write. Tests that touch
 * files use the StateFolder fixture, which gives each test a fresh temporary folder. On systems
 * other than Windows, a planted symbolic link must never be written through.
 */
#include "terminal/state_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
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
    // Suite and test name together keep folders apart when tests run in parallel or leave files
    // behind.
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
    // Binary mode so the bytes land exactly as given, with CR and invalid UTF-8 untouched by
    // newline translation.
    std::ofstream(path, std::ios::binary) << text;
  }
  static Config WithState(const fs::path& path) {
    Config config;
    // One terminal, so state_file names a single file, not a folder.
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
      {"a lone carriage return ends a line", "A=1\rB=2\r", {{"A", "1"}, {"B", "2"}}},
      {"UTF-8 and blanks kept", " K\xC3\xBC = v \n", {{" K\xC3\xBC ", " v "}}},
      // Not a hidden key "\uFEFFWIFI" beside the real one.
      {"a byte-order mark is skipped", "\xEF\xBB\xBFWIFI=1\n", {{"WIFI", "1"}}},
      {"invalid UTF-8 becomes U+FFFD, as a write stores it", "K\xFF=v\xC3\n",
       {{"K\xEF\xBF\xBD", "v\xEF\xBF\xBD"}}},
  };
  // Only the first '=' splits key from value, and blanks around either are kept, as the "B=x=y"
  // and " K... = v " cases show.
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
      // Such a key would be read back without its mark once it came first.
      {"a key beginning with a byte-order mark", "A=1\n\xEF\xBB\xBFK=2\n", "line 2: byte-order mark at the start"},
      {"a cleaned key met before", "K\xFF=1\nK\xEF\xBF\xBD=2\n", "line 2: key \"K\xEF\xBF\xBD\" given twice"},
      // What a message repeats of the file is cleaned and cut.
      {"a control character repeated", "WIFI=1\n\x1B]0;x\x07\n", "line 2: no '=' in \"^]0;x^\""},
      {"a long line repeated", "\n\n" + std::string(10'000'000, 'w'), "line 3: no '=' in \"www"},
      {"key twice", "A=1\nA=2\n", "line 2: key \"A\" given twice"},
      {"blank but not empty", "A=1\n \n", "line 2: no '='"},
      {"value too long to read back", "A=" + std::string(kMaxStoredText + 1, 'x') + "\n",
       "line 1: value too long"},
  };
  // Every case must throw; reaching ADD_FAILURE means the text was accepted.
  for (const Case& c : cases) {
    try {
      ParseState(c.text);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const StateFileError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message.substr(0, 400);
      // Caps the message so the ten-million-character line is shown cut, not whole.
      EXPECT_LT(message.size(), 1200u) << c.name;
    }
  }
}

TEST_F(StateFolder, SaveReplacesTheFileWholeAndLeavesNoTemporary) {
  const fs::path path = File("state");
  Write(path, "OLD=1\n");
  SaveStateFile(path, {{"WIFI", "1"}, {"ZVWIFI", "\xE2\x82\xAC"}});
  // Keys come out one per line in key order, each with a trailing newline.
  EXPECT_EQ(Read(path), "WIFI=1\nZVWIFI=\xE2\x82\xAC\n");
  // Exactly one entry in the folder: the old file was replaced in place, and no temporary is left
  // beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
  Options loaded;
  // The value saved reads back byte for byte.
  ASSERT_TRUE(LoadStateFile(path, loaded));
  EXPECT_EQ(loaded, (Options{{"WIFI", "1"}, {"ZVWIFI", "\xE2\x82\xAC"}}));
}

TEST_F(StateFolder, StaleTemporaryFromAnInterruptedSaveIsHarmless) {
  const fs::path path = File("state");
  Write(path, "WIFI=1\n");
  // A torn temporary under the fixed name "state.tmp" must not be read in place of the real file.
  Write(File("state.tmp"), "WIFI=torn");
  Options loaded;
  ASSERT_TRUE(LoadStateFile(path, loaded));
  EXPECT_EQ(loaded.at("WIFI"), "1");
  SaveStateFile(path, {{"WIFI", "2"}});
  EXPECT_EQ(Read(path), "WIFI=2\n");
  EXPECT_EQ(Read(File("state.tmp")), "WIFI=torn");  // not ours to touch: saves use names of their own
}

#ifndef _WIN32
// Every file the terminal writes, with a symbolic link planted where a fixed
// name once was or where the file itself belongs: the file the link points
// to, outside the folder, is never written, and a link at the state file's
// or lock's own name is an error naming it.
TEST_F(StateFolder, NoFileIsWrittenThroughASymbolicLink) {
  const fs::path outside = File("outside");
  const std::string kept = "precious\n";
  struct Case {
    const char* name;
    std::vector<std::string> links;  // names (under `folder_/state-N`) planted as links to `outside`
    std::function<std::string(const fs::path& dir)> act;  // "" when it went through
  };
  const auto start = [](const Config& config) -> std::string {
    Terminal terminal(config);
    const std::string error = testing::StartError(terminal);
    // StartError reports "started" on success; it is mapped to "" to match the act contract.
    return error == "started" ? "" : error;
  };
  const auto site = [](const fs::path& dir) {
    Config config;
    config.listen = {{"127.0.4.2", 0}, {"127.0.4.3", 0}};
    config.state_file = dir;
    return config;
  };
  const auto save = [](const fs::path& dir) -> std::string {
    try {
      // Saves to "S" inside the case folder, so the "S.tmp" case plants its link at that
      // temporary's old fixed name.
      SaveStateFile(dir / "S", {{"WIFI", "1"}});
      return "";
    } catch (const StateFileError& e) {
      return e.what();
    }
  };
  const Case cases[] = {
      {"the temporary's old fixed name", {"S.tmp"}, save},
      {"the probe's old fixed name", {".zvterminal-probe.tmp"},
       [&](const fs::path& dir) { return start(site(dir)); }},
      {"the state file itself", {"S"}, [&](const fs::path& dir) { return start(WithState(dir / "S")); }},
      {"the lone terminal's lock", {"S.lock"}, [&](const fs::path& dir) { return start(WithState(dir / "S")); }},
      {"the folder's lock", {".zvterminal.lock"}, [&](const fs::path& dir) { return start(site(dir)); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(outside, kept);
    // A fresh folder per case, and outside is rewritten each time, so one case's outcome cannot
    // hide another's.
    const fs::path dir = File("state-" + std::to_string(++n));
    fs::create_directories(dir);
    for (const auto& link : c.links) fs::create_symlink(outside, dir / link);
    const std::string error = c.act(dir);
    EXPECT_EQ(Read(outside), kept);
    for (const auto& link : c.links) {
      EXPECT_TRUE(fs::is_symlink(dir / link));
      // A link at the file's own name or at a lock must stop with an error naming it. A link at a
      // temporary or probe name must be stepped around, leaving the save or start to succeed.
      if (link == "S" || link.ends_with(".lock")) {
        EXPECT_NE(error.find((dir / link).string()), std::string::npos) << error;
        EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
      } else {
        EXPECT_EQ(error, "");
      }
    }
  }
}
#endif

TEST_F(StateFolder, MissingFileStartsFromDefaultsAndIsCreated) {
  const fs::path path = File("fresh");
  // Constructing TerminalState loads the file, and creates it from the defaults when it is
  // missing.
  TerminalState state(WithState(path));
  EXPECT_EQ(state.ReadOption("WIFI"), "0");
  // All defaults are written out at once, not only the option that was read.
  EXPECT_EQ(Read(path), "WIFI=0\nZVWIFI=0\n");
}

TEST_F(StateFolder, FileKeepsDefaultsItDoesNotName) {
  const fs::path path = File("partial");
  Write(path, "WIFI=1\nEXTRA=x\n");
  TerminalState state(WithState(path));
  EXPECT_EQ(state.ReadOption("WIFI"), "1");
  EXPECT_EQ(state.ReadOption("ZVWIFI"), "0");
  // An option the defaults do not know is kept as the file gives it.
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
      {"in a missing folder", File("missing") / "state", "cannot be made"},
  };
  for (const Case& c : cases) {
    Terminal terminal(WithState(c.path));
    const std::string message = testing::StartError(terminal);
    // Each error must name the path it is about, as well as the cause.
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
    // Link does the handshake, so this is the link's second request.
    ASSERT_EQ(client.Call(testing::WriteOption("WIFI", "1"))->status, proto::Status::Ok);
    EXPECT_EQ(Read(path), "WIFI=1\nZVWIFI=0\n");  // before the terminal stops
    ASSERT_EQ(client.Call(testing::WriteOption("ZVWIFI", "1"))->status, proto::Status::Ok);
    // A value with a line break is refused, since it would break the one-line-per-key file; the
    // file below is unchanged by it.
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
  // A refused write leaves the value in memory as it was, so memory never differs from the file.
  EXPECT_EQ(state.ReadOption("WIFI"), "0");
}

}  // namespace
}  // namespace zv::term
