// Key files (docs/protocol.md 14.2), one format for every program: lines
// "TARGET KEY" (the key of every terminal at TARGET) or "TARGET site KEY"
// (each terminal's key derived from this site key and its serial), TARGET
// an address, an inclusive range "first-last" or a block "a.b.c.d/N", and
// '#' comments. Whether a link is keyed is decided by address alone, before
// the terminal says anything, so no answer can talk a client out of its key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "keyed/key.h"

namespace zv::text {
class InputText;
}

namespace zv::keylink {

// "FILE line N: what is wrong", or "FILE: what is wrong". Never holds a key.
struct KeyFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The largest key file read: far more lines than any site needs.
inline constexpr std::size_t kMaxKeyFileBytes = 1024 * 1024;

// What a key file holds for one address.
struct KeyEntry {
  keyed::Key key;
  bool site = false;  // a site key: the terminal's key is derived from it
};

class KeyRing {
 public:
  // Reads and checks the whole file: a bad line, a file others may read
  // (on Linux) or one that cannot be read throws KeyFileError naming it,
  // and nothing of it is used.
  static KeyRing Load(const std::filesystem::path& path);
  // The same for a text from elsewhere; `name` is what errors call it.
  static KeyRing Parse(const std::string& name, std::string_view text);
  // One key for one TARGET, as a key file line would give it ("a key for an
  // address"). Throws KeyFileError for a bad target or key text.
  static KeyRing ForTarget(std::string_view target, std::string_view key_text, bool site = false);

  // The entry for an address (host byte order): of the lines that match,
  // the one naming the fewest addresses. nullptr: no key for it.
  const KeyEntry* Find(std::uint32_t address) const;
  bool empty() const { return entries_.empty(); }

 private:
  struct Entry {
    std::uint32_t first;
    std::uint32_t last;
    KeyEntry value;
  };
  static KeyRing FromLines(text::InputText& input);
  static void WipeText(text::InputText& input);
  // Throws std::invalid_argument saying what is wrong with the line.
  void AddLine(std::string_view line);
  std::vector<Entry> entries_;
};

// The key of the terminal that sends `serial`: the entry's own key, or the
// key derived from its site key. nullopt when a site key meets a serial no
// key can be derived for (empty, or too long).
std::optional<keyed::Key> TerminalKey(const KeyEntry& entry, std::string_view serial);

// Why others may read or write the key file at `path`, with what to do
// about it, or an empty text when only its owner may (always empty where
// the system has no such permissions).
std::string ExposedKeyFileReason(const std::filesystem::path& path);

}  // namespace zv::keylink
