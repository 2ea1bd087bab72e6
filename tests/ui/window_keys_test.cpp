// Which key file the window takes: the first place that holds one, and a bad
// file there ends the search rather than letting a later place (or no key)
// stand in for it.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "keyed/key.h"
#include "ui/WindowKeys.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kTerminal = 0x7F000009;  // 127.0.0.9
const std::string kGood1 = "127.0.0.9 " + zv::keyed::KeyText(zv::keyed::NewKey()) + "\n";
const std::string kGood2 = "127.0.0.0/8 " + zv::keyed::KeyText(zv::keyed::NewKey()) + "\n";

enum class Place { Missing, Good1, Good2, BadLine, Folder };

struct Row {
  const char* name;
  Place beside, app_data;
  std::optional<std::string> taken;  // whose key the terminal gets: "beside", "app data" or none
  bool error = false;                // KeyFileError naming the place beside the program
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const Row kRows[] = {
    {"NoFileAnywhereIsNoKey", Place::Missing, Place::Missing, std::nullopt},
    {"BesideTheProgramFirst", Place::Good1, Place::Good2, "beside"},
    {"AppDataWhenNoneBeside", Place::Missing, Place::Good2, "app data"},
    {"BadFileBesideIsAnErrorNotAFallBack", Place::BadLine, Place::Good2, std::nullopt, true},
    {"FolderInItsPlaceIsAnError", Place::Folder, Place::Good2, std::nullopt, true},
};

class WindowKeysTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    // Each row gets its own folder, named after it, and anything left from an earlier run is
    // removed first.
    root_ = fs::temp_directory_path() / ("zv-window-keys-" + std::string(GetParam().name));
    fs::remove_all(root_);
    fs::create_directories(root_ / "program");
    fs::create_directories(root_ / "app data");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path Put(const std::string& folder, Place place) {
    const fs::path file = root_ / folder / "ZVUpdate.keys";
    // Missing writes nothing; Folder puts a directory where the file would be.
    if (place == Place::Folder) fs::create_directories(file);
    if (place == Place::Good1) std::ofstream(file) << kGood1;
    if (place == Place::Good2) std::ofstream(file) << kGood2;
    // BadLine has a comment and then an address with no key after it.
    if (place == Place::BadLine) std::ofstream(file) << "# first\n127.0.0.9\n";
    return file;
  }

  fs::path root_;
};

TEST_P(WindowKeysTest, TakesTheFirstFileInPlace) {
  const Row& row = GetParam();
  const fs::path beside = Put("program", row.beside);
  const fs::path app_data = Put("app data", row.app_data);
  // keys_of parses the expected text on its own and returns the key it gives the terminal, to
  // compare with what was loaded.
  const auto keys_of = [](const std::string& text) {
    return zv::keylink::KeyRing::Parse("expected", text).Find(kTerminal)->key;
  };

  if (row.error) {
    try {
      // The places are passed in search order: beside the program first, then app data.
      zv::ui::LoadWindowKeys({beside, app_data});
      FAIL() << "a bad key file was taken for no key file";
    } catch (const zv::keylink::KeyFileError& error) {
      // It names the file beside the program, and only that one.
      const std::string what = error.what();
      const std::u8string name = beside.u8string();
      // rfind at position 0 is only 0 when the message begins with the path of the file beside the
      // program.
      EXPECT_EQ(what.rfind(std::string(name.begin(), name.end()), 0), 0u) << what;
      EXPECT_EQ(what.find("app data"), std::string::npos) << what;
    }
    return;
  }
  const auto keys = zv::ui::LoadWindowKeys({beside, app_data});
  if (!row.taken) {
    // With no file in either place the result is null.
    EXPECT_EQ(keys, nullptr);
    return;
  }
  ASSERT_NE(keys, nullptr);
  ASSERT_NE(keys->Find(kTerminal), nullptr);
  // The key found must be the one from the file the row names.
  EXPECT_TRUE(keys->Find(kTerminal)->key == keys_of(*row.taken == "beside" ? kGood1 : kGood2));
}

INSTANTIATE_TEST_SUITE_P(Places, WindowKeysTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
