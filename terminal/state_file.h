// The terminal's option store on disk: one KEY=VALUE line per option, UTF-8.
// Rewritten whole on every change through a temporary file that is flushed to
// disk and renamed over the old one, so a kill at any moment leaves either
// the old or the new file, never a torn one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zv::term {

using Options = std::map<std::string, std::string>;

struct StateFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The longest key or value the terminal keeps, in UTF-8 bytes. Whatever is
// kept must fit one reply text (65,535 bytes) when it is read back, and a
// written text grows on the way in, each byte of invalid UTF-8 becoming the
// three bytes of U+FFFD; settings are short, so a few KiB is plenty.
inline constexpr std::size_t kMaxStoredText = 4096;

// Why a key or value cannot be kept in the file format (a line break, an
// empty key, '=' in a key) or would not fit a reply (longer than
// kMaxStoredText), or nullptr when it can.
const char* UnstorableReason(std::string_view key, std::string_view value);

// The first line of `text`, without its "\n" or "\r\n", taken off it.
std::string_view TakeLine(std::string_view& text);

// Throws StateFileError naming the line and what is wrong with it.
Options ParseState(std::string_view text);
std::string FormatState(const Options& options);

// Load merges the file into `options` and returns true; a missing file is
// no error (false: the caller keeps its defaults). Any other failure, and a
// failed Save, throws StateFileError.
bool LoadStateFile(const std::filesystem::path& path, Options& options);
void SaveStateFile(const std::filesystem::path& path, const Options& options);

// A site of several terminals keeps one state file per terminal in a
// folder. Its name is the terminal's address, "127.0.2.1", with the port
// after it, "127.0.2.1_4371", when the site listens on that address more
// than once.
std::string StateFileName(const std::string& address, std::uint16_t port, bool address_shared);
// Makes the folder when it is missing and checks that files can be written
// in it; throws StateFileError saying what is wrong.
void PrepareStateFolder(const std::filesystem::path& folder);

}  // namespace zv::term
