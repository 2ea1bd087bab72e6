/*
 * Builds a KeyRing of inclusive address ranges with their keys from key-file text. Load reads the
 * file under a byte cap and, off Windows, refuses it when group or other permission bits are set.
 * It then hands the text to FromLines, which feeds each line to AddLine and wipes the text whether
 * a line fails or all succeed. Find picks the narrowest range holding an address, and TerminalKey
 * turns that entry into a terminal's key.
 */
#include "key_file.h"

#include <algorithm>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdio>

#include "text/input_file.h"
#include "text/ipv4.h"

namespace zv::keylink {
namespace {

constexpr std::string_view kBlanks = " \t";

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  while (true) {
    const std::size_t start = line.find_first_not_of(kBlanks);
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    // For the last field find_first_of returns npos; clamping to the size keeps remove_prefix
    // within the view.
    const std::size_t end = std::min(line.find_first_of(kBlanks), line.size());
    fields.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
  return fields;
}

// An address, "first-last" or "a.b.c.d/N", in the one span form zvfleet's
// targets use; a block here is every address in it, of any size.
std::pair<std::uint32_t, std::uint32_t> Target(std::string_view text) {
  const text::SpanRule every_address{text::AddressRule::AnyAddress, std::uint64_t{1} << 32,
                                     text::SpanRule::Blocks::Whole};
  std::string problem;
  const std::optional<text::AddressSpan> span = text::ParseAddressSpan(text, every_address, problem);
  // The parser's problem text becomes the message that FromLines and ForTarget rewrap as
  // KeyFileError.
  if (!span) throw std::invalid_argument(problem);
  return {span->first, static_cast<std::uint32_t>(span->first + (span->count - 1))};
}

keyed::Key KeyFromText(std::string_view text) {
  keyed::Key key;
  const keyed::KeyTextError error = keyed::ParseKeyText(text, key);
  // The message is the error kind's text, never the key text itself.
  if (error != keyed::KeyTextError::None) throw std::invalid_argument(keyed::KeyTextErrorText(error));
  return key;
}

}  // namespace

KeyRing KeyRing::Load(const std::filesystem::path& path) {
  // Read errors are rewrapped so callers of Load catch only KeyFileError.
  text::InputText input = [&] {
    try {
      return text::ReadInputFile(path, kMaxKeyFileBytes);
    } catch (const text::InputFileError& error) {
      throw KeyFileError(error.what());
    }
  }();
  // The permission check comes after the read, so the text already holds keys and is wiped before
  // the throw.
  if (const std::string exposed = ExposedKeyFileReason(path); !exposed.empty()) {
    WipeText(input);
    throw KeyFileError(input.name() + ": " + exposed);
  }
  return FromLines(input);
}

KeyRing KeyRing::Parse(const std::string& name, std::string_view bytes) {
  text::InputText input(name, std::string(bytes));
  return FromLines(input);
}

// The file's text holds the keys' text: wiped once read, whatever happens.
KeyRing KeyRing::FromLines(text::InputText& input) {
  KeyRing ring;
  for (const text::InputLine& line : input.Lines()) {
    try {
      ring.AddLine(line.text);
    } catch (const std::invalid_argument& error) {
      WipeText(input);
      throw KeyFileError(input.At(line.number, error.what()));
    }
  }
  WipeText(input);
  return ring;
}

void KeyRing::WipeText(text::InputText& input) {
  // The view is into the InputText's own (non-const) string.
  const std::string_view text = input.text();
  keyed::Wipe(const_cast<char*>(text.data()), text.size());
}

KeyRing KeyRing::ForTarget(std::string_view target, std::string_view key_text, bool site) {
  KeyRing ring;
  try {
    const auto [first, last] = Target(target);
    ring.entries_.push_back({first, last, {KeyFromText(key_text), site}});
  } catch (const std::invalid_argument& error) {
    throw KeyFileError(error.what());
  }
  return ring;
}

void KeyRing::AddLine(std::string_view line) {
  // A '#' anywhere ends the line; a comment-only line then has no fields and is skipped.
  line = line.substr(0, line.find('#'));
  const std::vector<std::string_view> fields = Fields(line);
  if (fields.empty()) return;
  // "site" counts only as the middle of exactly three fields; in both forms the key is the last
  // field.
  const bool site = fields.size() == 3 && fields[1] == "site";
  if (fields.size() != 2 && !site)
    throw std::invalid_argument("a line is \"TARGET KEY\" or \"TARGET site KEY\"");
  const auto [first, last] = Target(fields[0]);
  // Only an exact repeat of first and last is refused; overlapping ranges are allowed and Find
  // settles them.
  for (const Entry& entry : entries_)
    if (entry.first == first && entry.last == last)
      throw std::invalid_argument("the same addresses as an earlier line; one key each");
  entries_.push_back({first, last, {KeyFromText(fields.back()), site}});
}

const KeyEntry* KeyRing::Find(std::uint32_t address) const {
  const Entry* best = nullptr;
  for (const Entry& entry : entries_) {
    if (address < entry.first || address > entry.last) continue;
    if (!best || entry.last - entry.first < best->last - best->first) best = &entry;
  }
  return best ? &best->value : nullptr;
}

std::optional<keyed::Key> TerminalKey(const KeyEntry& entry, std::string_view serial) {
  // A plain key serves every serial; only a site key depends on it.
  if (!entry.site) return entry.key;
  return keyed::DeriveTerminalKey(entry.key, serial);
}

std::string ExposedKeyFileReason(const std::filesystem::path& path) {
#ifdef _WIN32
  (void)path;
  return {};
#else
  struct stat status {};
  // A path that cannot be stat'ed is not refused here.
  if (::stat(path.c_str(), &status) != 0) return {};
  // Owner bits are not checked; any group or other bit is.
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) == 0) return {};
  char mode[8];
  // Printed as four octal digits including the special bits, e.g. "0644"; eight bytes hold them
  // and the terminator.
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
  return std::string("refused: other users may read or change this key file (mode ") + mode +
         "); make it its owner's alone: chmod 600 " + text::ShownPath(path);
#endif
}

}  // namespace zv::keylink
