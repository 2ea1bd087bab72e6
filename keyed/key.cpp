/*
 * Converts 32-byte keys to and from their "zvk1-" text form and derives short ids and per-terminal
 * keys from them. KeyText appends a big-endian CRC-24 of the key bytes and packs those 35 bytes
 * into 56 base32 characters, five bits at a time. ParseKeyText undoes this, checking the prefix,
 * the length, the alphabet and finally the checksum, in that order. KeyId and DeriveTerminalKey
 * both run keyed BLAKE2b-256 under a key over a fixed label, so the two results never coincide.
 */
#include "key.h"

#include <algorithm>
#include <cstdint>

#include "primitives.h"

namespace zv::keyed {
namespace {

constexpr char kBase32[] = "abcdefghijklmnopqrstuvwxyz234567";
constexpr std::size_t kChecksumSize = 3;
constexpr std::size_t kEncodedBytes = kKeySize + kChecksumSize;  // 35 bytes, 280 bits
// 280 bits divide into exactly 56 groups of five, so neither side needs padding characters or a
// rule for spare bits.
constexpr std::size_t kEncodedChars = kEncodedBytes * 8 / 5;     // 56

// The labels make each use of a key a function of its own.
constexpr std::string_view kKeyIdLabel = "zvupdate key id v1";
constexpr std::string_view kTerminalKeyLabel = "zvupdate terminal key v1";

ByteView AsBytes(std::string_view text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// CRC-24 of RFC 4880 section 6.1 (generator 0x864CFB, initial 0xB704CE).
std::uint32_t Crc24(ByteView bytes) {
  // Each byte is XORed into the top of the 24-bit register, then shifted out one bit at a time.
  std::uint32_t crc = 0xB704CE;
  for (std::uint8_t byte : bytes) {
    crc ^= static_cast<std::uint32_t>(byte) << 16;
    for (int bit = 0; bit < 8; ++bit) {
      crc <<= 1;
      // A shift that carries into bit 24 means the top bit was set; XOR with the generator plus
      // bit 24 clears that carry and divides by the polynomial in one step.
      if (crc & 0x1000000) crc ^= 0x1864CFB;
    }
  }
  return crc & 0xFFFFFF;
}

// Maps a character to its 0 to 31 index in kBase32, folding upper case first; any other character,
// including a digit 0, 1, 8 or 9, gives -1.
int Base32Value(char c) {
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (int i = 0; i < 32; ++i)
    if (kBase32[i] == c) return i;
  return -1;
}

}  // namespace

// Any length other than kKeySize yields nothing, so a Key only ever holds a full key.
std::optional<Key> Key::FromBytes(ByteView bytes) {
  if (bytes.size() != kKeySize) return std::nullopt;
  Key key;
  key.secret_.Assign(bytes);
  return key;
}

Key NewKey() {
  Secret<kKeySize> bytes;
  primitive::RandomBytes(bytes.data(), kKeySize, true);
  return *Key::FromBytes(bytes.view());
}

std::string KeyText(const Key& key) {
  Secret<kEncodedBytes> encoded;
  std::copy(key.bytes().begin(), key.bytes().end(), encoded.data());
  const std::uint32_t crc = Crc24(key.bytes());
  for (std::size_t i = 0; i < kChecksumSize; ++i)
    encoded.data()[kKeySize + i] = static_cast<std::uint8_t>(crc >> (8 * (kChecksumSize - 1 - i)));
  std::string text(kKeyTextPrefix);
  text.reserve(kKeyTextSize);
  // Five bits at a time, most significant first.
  for (std::size_t c = 0; c < kEncodedChars; ++c) {
    int value = 0;
    for (std::size_t b = c * 5; b < c * 5 + 5; ++b)
      value = (value << 1) | ((encoded.data()[b / 8] >> (7 - b % 8)) & 1);
    text += kBase32[value];
  }
  return text;
}

KeyTextError ParseKeyText(std::string_view text, Key& out) {
  // Case-blind, the prefix too: "ZVK1-" in capitals is the same key.
  std::string prefix(text.substr(0, kKeyTextPrefix.size()));
  for (char& c : prefix)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (prefix != kKeyTextPrefix) return KeyTextError::Prefix;
  const std::string_view body = text.substr(kKeyTextPrefix.size());
  if (body.size() != kEncodedChars) return KeyTextError::Length;
  Secret<kEncodedBytes> encoded;
  for (std::size_t c = 0; c < kEncodedChars; ++c) {
    const int value = Base32Value(body[c]);
    if (value < 0) return KeyTextError::Character;
    for (int bit = 0; bit < 5; ++bit)
      if (value & (0x10 >> bit)) {
        const std::size_t b = c * 5 + static_cast<std::size_t>(bit);
        encoded.data()[b / 8] |= static_cast<std::uint8_t>(0x80 >> (b % 8));
      }
  }
  const ByteView key_bytes = encoded.first(kKeySize);
  std::uint32_t stored = 0;
  for (std::size_t i = 0; i < kChecksumSize; ++i) stored = (stored << 8) | encoded.data()[kKeySize + i];
  // The checksum is checked only after the prefix, length and alphabet pass, so Checksum always
  // means a well-formed but mistyped key.
  if (Crc24(key_bytes) != stored) return KeyTextError::Checksum;
  // out is written only on success; every error leaves the caller's key untouched.
  out = *Key::FromBytes(key_bytes);
  return KeyTextError::None;
}

const char* KeyTextErrorText(KeyTextError error) {
  switch (error) {
    case KeyTextError::None: return "a key";
    case KeyTextError::Prefix: return "not a key: a key's text starts with \"zvk1-\"";
    case KeyTextError::Length: return "not a key: a key's text is \"zvk1-\" and 56 characters";
    case KeyTextError::Character:
      return "not a key: a key's text holds only the letters a-z and the digits 2-7 after \"zvk1-\"";
    case KeyTextError::Checksum: return "mistyped key: its checksum does not match; copy it again";
  }
  return "not a key";
}

std::string KeyId(const Key& key) {
  std::uint8_t digest[32];
  primitive::KeyedBlake2b256(key.bytes(), {AsBytes(kKeyIdLabel)}, digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  // kKeyIdSize / 2 = 4 digest bytes, each written as two hex digits, give the 8-character id.
  for (std::size_t i = 0; i < kKeyIdSize / 2; ++i) {
    id += kHex[digest[i] >> 4];
    id += kHex[digest[i] & 0xF];
  }
  return id;
}

std::optional<Key> DeriveTerminalKey(const Key& site_key, std::string_view serial) {
  // An empty serial, or one over kMaxSerialSize bytes, derives no key.
  if (serial.empty() || serial.size() > kMaxSerialSize) return std::nullopt;
  Secret<kKeySize> derived;
  // The label is of fixed length, so label and serial cannot be confused
  // with another label and serial.
  primitive::KeyedBlake2b256(site_key.bytes(), {AsBytes(kTerminalKeyLabel), AsBytes(serial)}, derived.data());
  return Key::FromBytes(derived.view());
}

}  // namespace zv::keyed
