// Key files: one format for every program (docs/protocol.md 14.2). Each
// fixture is a small file; a bad one is refused whole, naming its line and
// never repeating a key.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "keyed/key.h"
#include "keylink/key_file.h"

namespace zv::keylink {
namespace {

// The bytes are seed, seed+7, seed+14, … taken mod 256; seed 1 gives 01 08 0f …, so TestKey(1) and
// TestKey(2) differ in every byte.
keyed::Key TestKey(std::uint8_t seed) {
  std::array<std::uint8_t, keyed::kKeySize> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return *keyed::Key::FromBytes(bytes);
}

const std::string kOne = keyed::KeyText(TestKey(1));
const std::string kTwo = keyed::KeyText(TestKey(2));

// Packs the four octets with the first one highest: Ip(10, 20, 3, 17) is 0x0A140311.
std::uint32_t Ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return std::uint32_t{a} << 24 | std::uint32_t{b} << 16 | std::uint32_t{c} << 8 | d;
}

// A typo in the middle of a key: the checksum catches it.
std::string Mistyped(std::string text) {
  // Sets character 20 to 'a', or to 'b' if it was already 'a', so the text always changes.
  // Position 20 lies after the 5-character "zvk1-" prefix.
  text[20] = text[20] == 'a' ? 'b' : 'a';
  return text;
}

// The site flag is compared only when key is 1 or 2.
struct Lookup {
  std::uint32_t address;
  int key;  // 0: none, 1 or 2: that key
  bool site;
};

struct Good {
  const char* name;
  std::string text;
  std::vector<Lookup> lookups;
};

class GoodKeyFile : public testing::TestWithParam<Good> {};

TEST_P(GoodKeyFile, GivesEachAddressItsKey) {
  // The name "K" stands for the file name that error messages would use.
  const KeyRing ring = KeyRing::Parse("K", GetParam().text);
  for (const Lookup& lookup : GetParam().lookups) {
    SCOPED_TRACE(lookup.address);
    const KeyEntry* entry = ring.Find(lookup.address);
    if (lookup.key == 0) {
      EXPECT_EQ(entry, nullptr);
      continue;
    }
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->key == TestKey(static_cast<std::uint8_t>(lookup.key)));
    EXPECT_EQ(entry->site, lookup.site);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, GoodKeyFile,
    testing::Values(
        Good{"OneAddress", "127.0.0.1 " + kOne + "\n", {{Ip(127, 0, 0, 1), 1, false}, {Ip(127, 0, 0, 2), 0, false}}},
        // The terminal's own line wins over its site's, whichever comes first.
        Good{"OwnLineOverSite",
             "10.20.3.17 " + kTwo + "\n10.20.0.0/16 site " + kOne + "\n",
             {{Ip(10, 20, 3, 17), 2, false}, {Ip(10, 20, 3, 18), 1, true}, {Ip(10, 21, 0, 0), 0, false}}},
        Good{"RangeEnds",
             "10.0.5.1-10.0.5.40 " + kOne,
             {{Ip(10, 0, 5, 0), 0, false}, {Ip(10, 0, 5, 1), 1, false}, {Ip(10, 0, 5, 40), 1, false},
              {Ip(10, 0, 5, 41), 0, false}}},
        Good{"EveryAddress", "0.0.0.0/0 " + kOne, {{Ip(0, 0, 0, 0), 1, false}, {Ip(255, 255, 255, 255), 1, false}}},
        // A byte-order mark, CR LF, comments, blanks and tabs, a key in capitals.
        Good{"WrittenByHand",
             "\xEF\xBB\xBF# site keys\r\n\r\n  \t\r\n127.0.0.1\t" + kOne + "   # the bench terminal\r\n127.0.0.2 " +
                 [] {
                   // This uppercases the whole text, prefix included ("ZVK1-"), and the key is
                   // still accepted as kTwo.
                   std::string upper = kTwo;
                   for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                   return upper;
                 }(),
             {{Ip(127, 0, 0, 1), 1, false}, {Ip(127, 0, 0, 2), 2, false}}}),
    [](const testing::TestParamInfo<Good>& info) { return std::string(info.param.name); });

struct Bad {
  const char* name;
  std::string text;
  std::string message;  // the whole error, file and line first
};

class BadKeyFile : public testing::TestWithParam<Bad> {};

// Besides the exact message, 12 characters of kOne's text after its prefix must not appear
// anywhere in the error.
TEST_P(BadKeyFile, IsRefusedNamingTheLineAndNoKey) {
  try {
    KeyRing::Parse("site.keys", GetParam().text);
    FAIL() << "accepted";
  } catch (const KeyFileError& error) {
    const std::string message = error.what();
    EXPECT_EQ(message, GetParam().message);
    EXPECT_EQ(message.find(kOne.substr(5, 12)), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadKeyFile,
    testing::Values(
        Bad{"NoKey", "127.0.0.1\n", "site.keys line 1: a line is \"TARGET KEY\" or \"TARGET site KEY\""},
        Bad{"ThreeWords", "127.0.0.1 " + kOne + " spare\n",
            "site.keys line 1: a line is \"TARGET KEY\" or \"TARGET site KEY\""},
        Bad{"ShortKey", "# ok\n127.0.0.1 zvk1-abc\n",
            "site.keys line 2: not a key: a key's text is \"zvk1-\" and 56 characters"},
        Bad{"Mistyped", "127.0.0.1 " + Mistyped(kOne),
            "site.keys line 1: mistyped key: its checksum does not match; copy it again"},
        Bad{"NoPrefix", "127.0.0.1 " + kOne.substr(5), "site.keys line 1: not a key: a key's text starts with \"zvk1-\""},
        Bad{"Name", "terminal-1 " + kOne,
            "site.keys line 1: \"terminal-1\": \"terminal\" is not a dotted IPv4 address (a.b.c.d)"},
        Bad{"BlockHostBits", "10.0.0.1/24 " + kOne, "site.keys line 1: \"10.0.0.1/24\" does not start its block; the /24 holding it is 10.0.0.0/24"},
        Bad{"BlockLength", "10.0.0.0/33 " + kOne,
            "site.keys line 1: \"10.0.0.0/33\": the prefix \"33\" is not a number from 0 to 32"},
        Bad{"RangeBackwards", "10.0.0.9-10.0.0.1 " + kOne, "site.keys line 1: \"10.0.0.9-10.0.0.1\" ends before it starts"},
        Bad{"SameTargetTwice", "127.0.0.1 " + kOne + "\n127.0.0.1 " + kTwo + "\n",
            "site.keys line 2: the same addresses as an earlier line; one key each"}),
    [](const testing::TestParamInfo<Bad>& info) { return std::string(info.param.name); });

class KeyFileOnDisk : public testing::Test {
 protected:
  void SetUp() override {
    // The folder name carries the steady clock's count, so separate runs get separate folders;
    // TearDown removes the folder with everything in it.
    folder_ = std::filesystem::temp_directory_path() /
              ("wire2-keys-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path Write(const std::string& text, std::filesystem::perms perms) {
    const auto path = folder_ / "site.keys";
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // its permissions are set.
    std::ofstream(path) << text;
    std::filesystem::permissions(path, perms);
    return path;
  }
  std::filesystem::path folder_;
};

#ifndef _WIN32
// A key file that others may read is refused, saying why and what to do.
TEST_F(KeyFileOnDisk, OthersMayReadItIsRefused) {
  using P = std::filesystem::perms;
  // owner read and write plus group read is mode 0640; the error must name that mode and the chmod
  // 600 command for this path.
  const auto path = Write("127.0.0.1 " + kOne + "\n", P::owner_read | P::owner_write | P::group_read);
  try {
    KeyRing::Load(path);
    FAIL() << "accepted";
  } catch (const KeyFileError& error) {
    EXPECT_NE(std::string(error.what()).find("mode 0640"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("chmod 600 " + path.string()), std::string::npos) << error.what();
  }
  // After chmod to owner-only, the same file loads and finds its address.
  std::filesystem::permissions(path, P::owner_read | P::owner_write);
  EXPECT_NE(KeyRing::Load(path).Find(Ip(127, 0, 0, 1)), nullptr);
}
#endif

TEST_F(KeyFileOnDisk, MissingFileIsNamed) {
  try {
    KeyRing::Load(folder_ / "none.keys");
    FAIL() << "accepted";
  } catch (const KeyFileError& error) {
    EXPECT_NE(std::string(error.what()).find("none.keys"), std::string::npos) << error.what();
  }
}

// A site key's entry gives each terminal the key derived from its serial.
TEST(KeyFileEntry, SiteKeyDerivesPerSerial) {
  const KeyRing ring = KeyRing::Parse("K", "127.0.0.0/8 site " + kOne);
  const KeyEntry& entry = *ring.Find(Ip(127, 0, 0, 1));
  // Two serials under one site key give different keys, neither one is the site key, and each
  // matches DeriveTerminalKey; an empty serial gives no key.
  const auto a = TerminalKey(entry, "ZV0000000001");
  const auto b = TerminalKey(entry, "ZV0000000002");
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(*a == *b);
  EXPECT_FALSE(*a == TestKey(1));
  EXPECT_TRUE(*a == *keyed::DeriveTerminalKey(TestKey(1), "ZV0000000001"));
  EXPECT_FALSE(TerminalKey(entry, "").has_value());
}

}  // namespace
}  // namespace zv::keylink
