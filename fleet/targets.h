// The terminals a run is about, from the command line's TARGET words: an
// address, an inclusive range "first-last", a block "a.b.c.d/N" (N from 16
// to 32), or "@FILE" naming a file with one of those a line. The whole list is checked before any
// terminal is contacted, so a typo never leaves half a site updated.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "text/input_file.h"
#include "text/ipv4.h"

namespace zv::fleet {

using Ipv4 = std::uint32_t;  // host byte order, so ranges are plain counting

using text::FormatIpv4;

// A range, and a whole run, covers at most this many addresses: a /16 is
// more terminals than any site has, and a slip of one digit in a range
// ("10.0.0.1-10.9.0.1") must not become half a million connection attempts.
inline constexpr std::uint64_t kMaxAddresses = 65536;

// A target file line's own settings, after its entry
// ("10.20.0.11-10.20.0.20  --port 4371 --machine 2 --reply-timeout 8"):
// for that line's terminals they take the place of the command line's.
struct ReachWords {
  std::optional<std::int32_t> port, machine;
  std::optional<std::chrono::milliseconds> connect_limit, reply_limit;
};

struct TargetList {
  std::vector<Ipv4> addresses;      // duplicates removed, first mention kept
  std::vector<ReachWords> reach;    // one per address: its line's settings (none on the command line)
  std::vector<std::string> errors;  // one per bad entry; non-empty means "do nothing"
};

// The most an @FILE may hold: a line for every address of a run, with room
// for comments.
inline constexpr std::size_t kMaxTargetFileBytes = 16 * 1024 * 1024;

// Reads a file the run takes (an @FILE, a report to retry) of at most
// `max_bytes`, by the one input-file reader (text/input_file.h); throws
// text::InputFileError naming the file.
using FileReader = std::function<text::InputText(const std::string& utf8_path, std::size_t max_bytes)>;
text::InputText ReadTextFile(const std::string& utf8_path, std::size_t max_bytes);

TargetList ParseTargets(const std::vector<std::string>& words,
                        const FileReader& read_file = ReadTextFile);

}  // namespace zv::fleet
