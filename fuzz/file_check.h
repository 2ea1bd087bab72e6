// What the fuzz targets of the input-file formats share: whatever a file
// holds, a message about it is one line a person can read, of bounded size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"

namespace zv::fuzz {

// Long enough for a message that names a file and a line and repeats a few
// pieces of it, each cut to 256 characters; far shorter than a hostile line.
inline constexpr std::size_t kLongestMessage = 8192;

// Cleaned: no control character (CR, LF, ESC, BEL, NUL...) and no DEL, so
// nothing from the file can add a line or drive a console; and cut.
inline void RequireShown(std::string_view message, const char* what) {
  Require(message.size() <= kLongestMessage, what);
  for (const char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    Require(byte >= 0x20 && byte != 0x7F, what);
  }
}

inline std::string Text(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace zv::fuzz
