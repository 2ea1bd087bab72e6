// The terminals a run is about, from the command line's TARGET words: an
// address, an inclusive range "first-last", a block "a.b.c.d/N" (N from 16
// to 32), or "@FILE" naming a file with one of those a line. The whole list is checked before any
// terminal is contacted, so a typo never leaves half a site updated.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "text/ipv4.h"

namespace zv::fleet {

using Ipv4 = std::uint32_t;  // host byte order, so ranges are plain counting

using text::FormatIpv4;

// A range, and a whole run, covers at most this many addresses: a /16 is
// more terminals than any site has, and a slip of one digit in a range
// ("10.0.0.1-10.9.0.1") must not become half a million connection attempts.
inline constexpr std::uint64_t kMaxAddresses = 65536;

struct TargetList {
  std::vector<Ipv4> addresses;      // duplicates removed, first mention kept
  std::vector<std::string> errors;  // one per bad entry; non-empty means "do nothing"
};

// The text of an @FILE, or nullopt when it cannot be read.
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;
std::optional<std::string> ReadTextFile(const std::string& utf8_path);

TargetList ParseTargets(const std::vector<std::string>& words,
                        const FileReader& read_file = ReadTextFile);

}  // namespace zv::fleet
