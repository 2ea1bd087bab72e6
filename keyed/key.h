// The keyed link's keys: 32 random bytes, written for people as
// "zvk1-" and 56 base32 characters, named in logs and reports by a short
// key id and never by the key itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "secret.h"

namespace zv::keyed {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::string_view kKeyTextPrefix = "zvk1-";
inline constexpr std::size_t kKeyTextSize = 5 + 56;  // prefix, base32 of key and checksum
inline constexpr std::size_t kKeyIdSize = 8;         // hex characters
inline constexpr std::size_t kMaxSerialSize = 64;    // bytes of a serial a key is derived for

// A link key, a site key or a terminal key: 32 bytes that wipe themselves.
class Key {
 public:
  Key() = default;  // all zeros: a placeholder, never a key in use
  static std::optional<Key> FromBytes(ByteView bytes);  // exactly 32 bytes
  ByteView bytes() const { return secret_.view(); }
  const Secret<kKeySize>& secret() const { return secret_; }
  bool operator==(const Key& other) const { return EqualInConstantTime(bytes(), other.bytes()); }

 private:
  Secret<kKeySize> secret_;
};

// A new key from libgcrypt's strongest random level (GCRY_VERY_STRONG_RANDOM).
Key NewKey();

// The text form: "zvk1-" + base32 (RFC 4648 alphabet, lower case, no
// padding) of the 32 key bytes followed by a CRC-24 of them. The prefix says
// what the text is and which form it has; the checksum catches a key
// mistyped or cut short before it is ever tried against a terminal (where
// it would only show as "wrong key"). CRC-24 rather than a truncated hash:
// it catches every error confined to 24 consecutive bits with certainty,
// which covers any one changed character (5 bits) and any two neighbouring
// characters swapped (10 bits); other errors slip through one time in
// 2^24. 35 bytes are exactly 56 base32 characters, so no padding bits need
// a rule.
std::string KeyText(const Key& key);

enum class KeyTextError { None, Prefix, Length, Character, Checksum };
// Upper-case letters are read as lower case; nothing else is forgiven.
KeyTextError ParseKeyText(std::string_view text, Key& out);
// What to tell a person, without echoing the text (it may be a real key).
const char* KeyTextErrorText(KeyTextError error);

// A short printable name of a key for logs, reports and "which key is
// this": the first 4 bytes, in hex, of BLAKE2b-256 keyed with the key over
// a fixed label. Keyed, so it reveals nothing about the key beyond
// equality; 8 characters tell a site's keys apart.
std::string KeyId(const Key& key);

// A terminal's own key, derived from the site key and the terminal's
// serial number: BLAKE2b-256 keyed with the site key over a fixed label and
// the serial's bytes. The serial, because the terminal knows it itself,
// reports it in its Hello, and it stays the same when the terminal is
// re-addressed (an address does not). Nothing for an empty serial or one
// longer than kMaxSerialSize bytes.
std::optional<Key> DeriveTerminalKey(const Key& site_key, std::string_view serial);

}  // namespace zv::keyed
