// Keys: the text form and what it catches, the key id, the per-terminal
// derivation and new keys. Known answers were computed apart from this
// code (Python's hashlib BLAKE2b and base64, and a CRC-24 checked against
// its published check value 0x21CF02 for "123456789").
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "keyed/key.h"

namespace zv::keyed {
namespace {

Key CountingKey() {  // bytes 00 01 02 ... 1f
  Bytes bytes;
  for (int i = 0; i < 32; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
  return *Key::FromBytes(bytes);
}

std::string Hex(ByteView bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) (out += kHex[b >> 4]) += kHex[b & 0xF];
  return out;
}

constexpr char kCountingKeyText[] = "zvk1-aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dyp2f4ph";

TEST(KeyText, KnownAnswerAndRoundTrip) {
  EXPECT_EQ(KeyText(CountingKey()), kCountingKeyText);
  for (int i = 0; i < 20; ++i) {
    const Key key = NewKey();
    const std::string text = KeyText(key);
    EXPECT_EQ(text.size(), kKeyTextSize);
    Key back;
    ASSERT_EQ(ParseKeyText(text, back), KeyTextError::None) << text;
    EXPECT_TRUE(back == key);
  }
}

TEST(KeyText, CapitalsReadAsTheSameKey) {
  std::string upper = kCountingKeyText;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Key back;
  ASSERT_EQ(ParseKeyText(upper, back), KeyTextError::None);
  EXPECT_TRUE(back == CountingKey());
}

TEST(KeyText, MalformedTextsAreRefusedWithTheirReason) {
  const std::string good = kCountingKeyText;
  const struct {
    std::string text;
    KeyTextError error;
  } cases[] = {
      {"", KeyTextError::Prefix},
      {"zvk2-" + good.substr(5), KeyTextError::Prefix},
      {good.substr(5), KeyTextError::Prefix},
      {good.substr(0, good.size() - 1), KeyTextError::Length},
      {good + "a", KeyTextError::Length},
      {good + " ", KeyTextError::Length},
      {good.substr(0, 10) + "1" + good.substr(11), KeyTextError::Character},  // '1' is not base32
      {good.substr(0, 10) + "=" + good.substr(11), KeyTextError::Character},
  };
  for (const auto& c : cases) {
    Key out = CountingKey();
    EXPECT_EQ(ParseKeyText(c.text, out), c.error) << c.text;
    EXPECT_TRUE(out == CountingKey()) << "a refused text must leave the output alone: " << c.text;
  }
}

// Every single changed character and every swap of two neighbours, across
// the whole text, for a few keys: each is caught by the checksum.
TEST(KeyText, EveryMistypedCharacterAndEverySwapIsCaught) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  for (const Key& key : {CountingKey(), NewKey(), NewKey()}) {
    const std::string good = KeyText(key);
    Key out;
    for (std::size_t at = kKeyTextPrefix.size(); at < good.size(); ++at) {
      for (char c : std::string(kAlphabet)) {
        if (c == good[at]) continue;
        std::string typo = good;
        typo[at] = c;
        EXPECT_EQ(ParseKeyText(typo, out), KeyTextError::Checksum) << typo;
      }
      if (at + 1 < good.size() && good[at] != good[at + 1]) {
        std::string swapped = good;
        std::swap(swapped[at], swapped[at + 1]);
        EXPECT_EQ(ParseKeyText(swapped, out), KeyTextError::Checksum) << swapped;
      }
    }
  }
}

TEST(KeyId, KnownAnswerStableAndDistinct) {
  EXPECT_EQ(KeyId(CountingKey()), "77a3a823");
  EXPECT_EQ(KeyId(CountingKey()), KeyId(*Key::FromBytes(CountingKey().bytes())));
  const Key other = NewKey();
  EXPECT_NE(KeyId(other), KeyId(CountingKey()));
  EXPECT_EQ(KeyId(other).size(), kKeyIdSize);
  EXPECT_EQ(KeyText(other).find(KeyId(other)), std::string::npos);
}

TEST(DeriveTerminalKey, KnownAnswersAndLimits) {
  const Key site = CountingKey();
  const struct {
    std::string serial;
    const char* expected;  // hex, or null for "no key"
  } cases[] = {
      {"ZV2024-000123", "3d18d413ca11e34bd04fc9a85a81c9eb183acfae14e9ebdaa488d1a67ffc615e"},
      {"A", "1c96ad6551f53af6847168a75dfd5ef8b288380bedeeba51e74a08d9a8f504e9"},
      {"", nullptr},
      {std::string(kMaxSerialSize + 1, 'x'), nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<Key> key = DeriveTerminalKey(site, c.serial);
    if (!c.expected) {
      EXPECT_FALSE(key) << c.serial;
      continue;
    }
    ASSERT_TRUE(key) << c.serial;
    EXPECT_EQ(Hex(key->bytes()), c.expected);
  }
  EXPECT_TRUE(DeriveTerminalKey(site, std::string(kMaxSerialSize, 'x')));
  // Another site key gives another terminal key for the same serial.
  EXPECT_FALSE(*DeriveTerminalKey(NewKey(), "A") == *DeriveTerminalKey(site, "A"));
}

TEST(NewKey, KeysDifferAndAreNotZero) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) seen.insert(KeyText(NewKey()));
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_FALSE(NewKey() == Key());
}

}  // namespace
}  // namespace zv::keyed
