// The terminal's option store on disk: one KEY=VALUE line per option, UTF-8.
// Rewritten whole on every change through a temporary file that is flushed to
// disk and renamed over the old one, so a kill at any moment leaves either
// the old or the new file, never a torn one. The file is read by the one
// input-file reader (protocol/input_file.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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
// empty key, '=' in a key, a key that begins with a byte-order mark) or would not fit a reply (longer than
// kMaxStoredText), or nullptr when it can.
const char* UnstorableReason(std::string_view key, std::string_view value);

// The most a state file may hold: the most options a terminal keeps, each
// key and value at their longest, with room to spare.
inline constexpr std::size_t kMaxStateFileBytes = 4 * 1024 * 1024;

// Invalid UTF-8 made U+FFFD, as the protocol has a terminal store it.
std::string CleanUtf8(std::string_view text);

// Throws StateFileError naming the line and what is wrong with it. A UTF-8
// byte-order mark is skipped; CR LF, LF and a lone CR end a line; keys and
// values are cleaned (CleanUtf8).
Options ParseState(std::string_view text);
std::string FormatState(const Options& options);

// Load merges the file into `options` and returns true; a missing file is
// no error (false: the caller keeps its defaults). Any other failure (a
// symbolic link, anything but a regular file among them), and a failed
// Save, throws StateFileError naming the file. Save writes a temporary
// file made afresh under a unique name beside `path` (never through a
// link) and renames it over `path`.
bool LoadStateFile(const std::filesystem::path& path, Options& options);
void SaveStateFile(const std::filesystem::path& path, const Options& options);

// A site of several terminals keeps one state file per terminal in a
// folder, named after the terminal's address and port as bound:
// "127.0.2.1_4370".
std::string StateFileName(const std::string& address, std::uint16_t port);
// Makes the folder when it is missing and checks that files can be written
// in it; throws StateFileError saying what is wrong.
void PrepareStateFolder(const std::filesystem::path& folder);

// The lock file inside a state folder, and beside a lone terminal's file
// ("S.lock" for "S").
inline constexpr char kStateLockName[] = ".zvterminal.lock";
std::filesystem::path LockFileFor(const std::filesystem::path& state_file);

// Held by the process that serves a state folder (or a lone state file)
// for as long as it serves: a second process, or a second terminal in this
// one, cannot take it and is told so, so two never write the same files.
class StateLock {
 public:
  // Throws StateFileError naming `lock_file` when another holds it or it
  // cannot be made (a symbolic link at its name is refused).
  explicit StateLock(const std::filesystem::path& lock_file);
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
#ifdef _WIN32
  void* handle_;
#else
  int fd_;
#endif
};

// The names of the files in `folder` that are none of `used` (nor the lock
// file), sorted: state kept for terminals this run does not serve.
std::vector<std::string> UnusedStateFiles(const std::filesystem::path& folder, const std::set<std::string>& used);

}  // namespace zv::term
