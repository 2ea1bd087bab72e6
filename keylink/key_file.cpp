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
    const std::size_t end = std::min(line.find_first_of(kBlanks), line.size());
    fields.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
  return fields;
}

std::optional<std::uint32_t> Address(std::string_view text) {
  const std::optional<text::Ipv4Octets> octets = text::ParseDottedIpv4(text);
  if (!octets) return std::nullopt;
  return text::Ipv4Number(*octets);
}

// An address, "first-last" or "a.b.c.d/N", as zvfleet's targets are written.
std::pair<std::uint32_t, std::uint32_t> Target(std::string_view text) {
  const auto bad = [&](const std::string& why) { throw std::invalid_argument(why); };
  // A name with a dash in it is no range: only an address before the dash makes one.
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos && Address(text.substr(0, dash))) {
    const auto first = Address(text.substr(0, dash));
    const auto last = Address(text.substr(dash + 1));
    if (!first || !last) bad("a range is two dotted IPv4 addresses joined by '-'");
    if (*first > *last) bad("a range's first address is above its last");
    return {*first, *last};
  }
  if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
    const auto base = Address(text.substr(0, slash));
    const std::string_view bits = text.substr(slash + 1);
    const bool digits = !bits.empty() && bits.size() <= 2 &&
                        std::all_of(bits.begin(), bits.end(), [](char c) { return c >= '0' && c <= '9'; });
    const int prefix = digits ? std::stoi(std::string(bits)) : -1;
    if (!base || prefix < 0 || prefix > 32) bad("a block is a dotted IPv4 address, '/' and a length from 0 to 32");
    const std::uint32_t host_mask = prefix == 0 ? 0xFFFFFFFFu : (prefix == 32 ? 0u : (0xFFFFFFFFu >> prefix));
    if (*base & host_mask) bad("a block's address has bits set past its length");
    return {*base, *base | host_mask};
  }
  const auto address = Address(text);
  if (!address) bad("the target is not a dotted IPv4 address, a range or a block");
  return {*address, *address};
}

keyed::Key KeyFromText(std::string_view text) {
  keyed::Key key;
  const keyed::KeyTextError error = keyed::ParseKeyText(text, key);
  if (error != keyed::KeyTextError::None) throw std::invalid_argument(keyed::KeyTextErrorText(error));
  return key;
}

}  // namespace

KeyRing KeyRing::Load(const std::filesystem::path& path) {
  text::InputText input = [&] {
    try {
      return text::ReadInputFile(path, kMaxKeyFileBytes);
    } catch (const text::InputFileError& error) {
      throw KeyFileError(error.what());
    }
  }();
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
  line = line.substr(0, line.find('#'));
  const std::vector<std::string_view> fields = Fields(line);
  if (fields.empty()) return;
  const bool site = fields.size() == 3 && fields[1] == "site";
  if (fields.size() != 2 && !site)
    throw std::invalid_argument("a line is \"TARGET KEY\" or \"TARGET site KEY\"");
  const auto [first, last] = Target(fields[0]);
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
  if (!entry.site) return entry.key;
  return keyed::DeriveTerminalKey(entry.key, serial);
}

std::string ExposedKeyFileReason(const std::filesystem::path& path) {
#ifdef _WIN32
  (void)path;
  return {};
#else
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {};
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) == 0) return {};
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
  return std::string("refused: other users may read or change this key file (mode ") + mode +
         "); make it its owner's alone: chmod 600 " + text::ShownPath(path);
#endif
}

}  // namespace zv::keylink
