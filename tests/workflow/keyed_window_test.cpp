// The window and the keyed link: the real ZVUpdate.exe, copied into a folder
// of its own with or without ZVUpdate.keys beside it, against a reference
// terminal in this process that holds a key and takes keyed links only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <ostream>

#include "harness.h"
#include "keyed/key.h"

namespace zv::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

std::string Address(int host) { return "127.0.5." + std::to_string(host); }

std::shared_ptr<const keylink::KeyRing> HoldingKey(const std::string& address, const std::string& key) {
  return std::make_shared<const keylink::KeyRing>(keylink::KeyRing::ForTarget(address, key));
}

// Every text the technician was shown: the log and each dialog.
std::wstring Shown(const std::vector<std::wstring>& log, const std::vector<Dialog>& dialogs) {
  std::wstring all;
  for (const std::wstring& line : log) all += line + L"\n";
  for (const Dialog& dialog : dialogs) all += dialog.text + L"\n";
  return all;
}

// The same key text with one character changed: its checksum no longer fits.
std::string Mistyped(std::string key_text) {
  char& last = key_text.back();
  last = last == 'a' ? 'b' : 'a';
  return key_text;
}

class KeyedWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!AppProcess::ProgramBuilt()) GTEST_SKIP() << "ZVUpdate.exe is not built next to this test";
    // The window falls back to the user's application-data folder: a file
    // there would stand in for the one each test puts (or leaves out).
    const char* app_data = std::getenv("APPDATA");
    ASSERT_FALSE(app_data && std::filesystem::exists(std::filesystem::path(app_data) / "ZVUpdate.keys"))
        << "remove ZVUpdate.keys from %APPDATA% (" << app_data << ") before running this test";
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test->name();  // "Case/Param" for a table's rows
    std::replace(name.begin(), name.end(), '/', '-');
    folder_ = std::filesystem::temp_directory_path() /
              ("zvupdate-" + name + "-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    std::filesystem::copy_file(AppProcess::Program(), folder_ / "ZVUpdate.exe");
  }

  void TearDown() override {
    app_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::filesystem::path KeyFile() const { return folder_ / "ZVUpdate.keys"; }

  void PutKeyFile(const std::string& text) {
    std::ofstream(KeyFile(), std::ios::binary) << text;
  }

  void Launch(const std::string& address) {
    app_ = std::make_unique<AppProcess>(folder_ / "ZVUpdate.exe");
    ASSERT_TRUE(Window().SetAddress(Wide(address)));
  }

  uidrive::MainWindow& Window() { return app_->Window(); }

  uidrive::PressOutcome Press() {
    const std::wstring step = Window().Caption();
    uidrive::PressOutcome outcome = Window().Press(kGiveUp);
    EXPECT_TRUE(outcome.settled) << "the " << Narrow(step) << " step did not end";
    EXPECT_LE(outcome.LongestBusy(), LongestWaitAllowed(step)) << "in the " << Narrow(step) << " step";
    return outcome;
  }

  std::vector<std::wstring> Log() { return Window().LogLines().value_or(std::vector<std::wstring>{L"<no answer>"}); }

  std::filesystem::path folder_;
  std::unique_ptr<AppProcess> app_;
};

TEST_F(KeyedWindowTest, FullPassWithTheKeyFileBesideTheProgram) {
  const std::string address = Address(1);
  const std::string key = keyed::KeyText(keyed::NewKey());
  // Comments and a line for other terminals around the one that counts.
  PutKeyFile("# site keys\n127.0.6.0/24 " + keyed::KeyText(keyed::NewKey()) + "\n" + address + " " + key + "\n");
  auto terminal = StartTerminal(address, {}, HoldingKey(address, key));
  Launch(address);

  const auto connect = Press();
  EXPECT_THAT(connect.dialogs, IsEmpty());
  EXPECT_THAT(Log(), ElementsAreArray(ConnectLines(address)));
  const auto update = Press();
  EXPECT_THAT(update.dialogs, ElementsAre(Dialog{DialogKind::Information, L"Update Zelvora Firmware Success."}));
  EXPECT_EQ(terminal->Option("WIFI"), std::optional<std::string>("1"));
  EXPECT_EQ(terminal->Option("ZVWIFI"), std::optional<std::string>("1"));
  EXPECT_TRUE(terminal->Enabled());
  EXPECT_THAT(Press().dialogs, IsEmpty());
  EXPECT_EQ(Log().back(), L"***** Completed *****");
  EXPECT_TRUE(WaitFor(milliseconds{5000}, [&] { return terminal->GetStats().restarts == 1; }));
  EXPECT_EQ(Window().Caption(), L"Connect");
  EXPECT_THAT(Narrow(Shown(Log(), update.dialogs)), Not(HasSubstr(key)));
  EXPECT_EQ(app_->Close(), std::optional<DWORD>(0));
}

// A Connect the keys refuse: the design's failed Connect (its dialog, the
// button back at Connect), with one log line saying what to do. Putting the
// right key file in place then lets the next Connect through, with no
// restart of the program.
struct RefusedConnect {
  const char* name;
  int host;
  enum class File { None, WrongKey, MistypedKey } file;
  std::wstring line;  // the whole log; "@" stands for the key file's path
  bool link_tried;    // whether the program went as far as the terminal
};

void PrintTo(const RefusedConnect& refused, std::ostream* out) { *out << refused.name; }

const RefusedConnect kRefusedConnects[] = {
    {"NoKeyFile", 10, RefusedConnect::File::None,
     L"The terminal needs a key: put ZVUpdate.keys with its key beside ZVUpdate.exe or in %APPDATA%.", true},
    {"WrongKey", 11, RefusedConnect::File::WrongKey,
     L"Wrong key: the terminal holds another key than ZVUpdate.keys gives it.", true},
    // The file meant a key: no unkeyed link stands in for it.
    {"MistypedKey", 12, RefusedConnect::File::MistypedKey,
     L"Key file not used: @ line 2: mistyped key: its checksum does not match; copy it again", false},
};

class RefusedConnectTest : public KeyedWindowTest, public ::testing::WithParamInterface<RefusedConnect> {};

TEST_P(RefusedConnectTest, FailsConnectSaysWhyAndANewFileCountsAtTheNextConnect) {
  const RefusedConnect& refused = GetParam();
  const std::string address = Address(refused.host);
  const std::string key = keyed::KeyText(keyed::NewKey());
  const std::string other_key = keyed::KeyText(keyed::NewKey());
  const std::string file_head = "# the hall's terminal\n" + address + " ";
  if (refused.file == RefusedConnect::File::WrongKey) PutKeyFile(file_head + other_key + "\n");
  if (refused.file == RefusedConnect::File::MistypedKey) PutKeyFile(file_head + Mistyped(key) + "\n");
  auto terminal = StartTerminal(address, {}, HoldingKey(address, key));
  Launch(address);

  const auto connect = Press();
  EXPECT_THAT(connect.dialogs, ElementsAre(Dialog{DialogKind::Error, L"Unable to connect to " + Wide(address)}));
  std::wstring line = refused.line;
  if (const size_t at = line.find(L'@'); at != std::wstring::npos) line.replace(at, 1, KeyFile().wstring());
  EXPECT_THAT(Log(), ElementsAre(line));
  EXPECT_EQ(Window().Caption(), L"Connect");
  EXPECT_EQ(terminal->GetStats().connections, refused.link_tried ? 1u : 0u);
  EXPECT_EQ(terminal->GetStats().per_operation.count("SetTerminalEnabled"), 0u);
  for (const std::string& text : {key, other_key, Mistyped(key)})
    EXPECT_THAT(Narrow(Shown(Log(), connect.dialogs)), Not(HasSubstr(text)));

  PutKeyFile(file_head + key + "\n");
  EXPECT_THAT(Press().dialogs, IsEmpty());
  EXPECT_THAT(Log(), ElementsAreArray(ConnectLines(address)));
  EXPECT_EQ(Window().Caption(), L"Update");
  EXPECT_EQ(app_->Close(), std::optional<DWORD>(0));
}

INSTANTIATE_TEST_SUITE_P(Keys, RefusedConnectTest, ::testing::ValuesIn(kRefusedConnects),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zv::e2e
