#include "state_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zv::term {
namespace {

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

std::string Describe(const std::filesystem::path& path) { return "state file " + path.string(); }

[[noreturn]] void Fail(const std::filesystem::path& path, const std::string& what) {
  throw StateFileError(Describe(path) + ": " + what);
}

std::string SystemError() { return std::error_code(errno, std::generic_category()).message(); }

// Flushes the written bytes through the OS cache, so the rename below never
// makes a file visible whose contents are not on disk yet.
bool FlushToDisk(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
#ifdef _WIN32
  return _commit(_fileno(file)) == 0;
#else
  return fsync(fileno(file)) == 0;
#endif
}

std::string ReplaceError() {
#ifdef _WIN32
  return std::system_category().message(static_cast<int>(GetLastError()));
#else
  return SystemError();
#endif
}

bool ReplaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef _WIN32
  return MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
  if (std::rename(from.c_str(), to.c_str()) != 0) return false;
  // The rename itself lives in the folder; flush that too, best effort.
  const int dir = open(to.parent_path().empty() ? "." : to.parent_path().c_str(), O_RDONLY);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
#endif
}

}  // namespace

const char* UnstorableReason(std::string_view key, std::string_view value) {
  if (key.empty()) return "empty key";
  if (key.find('=') != std::string_view::npos) return "'=' in the key";
  if (HasLineBreak(key)) return "line break in the key";
  if (HasLineBreak(value)) return "line break in the value";
  if (key.size() > kMaxStoredText) return "key too long";
  if (value.size() > kMaxStoredText) return "value too long";
  return nullptr;
}

std::string_view TakeLine(std::string_view& text) {
  const std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  // Tolerate a file that went through a Windows editor.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

Options ParseState(std::string_view text) {
  Options options;
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::string_view line = TakeLine(text);
    if (line.empty()) continue;
    const auto where = "line " + std::to_string(line_number) + ": ";
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) throw StateFileError(where + "no '=' in \"" + std::string(line) + "\"");
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    if (const char* reason = UnstorableReason(key, value)) throw StateFileError(where + reason);
    if (!options.emplace(key, value).second)
      throw StateFileError(where + "key \"" + std::string(key) + "\" given twice");
  }
  return options;
}

std::string FormatState(const Options& options) {
  std::string text;
  for (const auto& [key, value] : options) text += key + "=" + value + "\n";
  return text;
}

bool LoadStateFile(const std::filesystem::path& path, Options& options) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return false;
  if (std::filesystem::is_directory(path, ec)) Fail(path, "is a folder");
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(path, "cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) Fail(path, "cannot be read");
  try {
    for (auto& [key, value] : ParseState(text.str())) options[key] = value;
  } catch (const StateFileError& e) {
    Fail(path, e.what());
  }
  return true;
}

void SaveStateFile(const std::filesystem::path& path, const Options& options) {
  std::filesystem::path temp = path;
  temp += ".tmp";
  const std::string text = FormatState(options);
#ifdef _WIN32
  std::FILE* file = _wfopen(temp.c_str(), L"wb");
#else
  std::FILE* file = std::fopen(temp.c_str(), "wb");
#endif
  if (!file) Fail(path, "cannot write " + temp.string() + ": " + SystemError());
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() &&
                       FlushToDisk(file);
  const std::string error = written ? "" : SystemError();
  const bool closed = std::fclose(file) == 0;
  std::error_code ignored;
  if (!written || !closed) {
    std::filesystem::remove(temp, ignored);
    Fail(path, "cannot write " + temp.string() + ": " + (error.empty() ? SystemError() : error));
  }
  if (!ReplaceFile(temp, path)) {
    const std::string why = ReplaceError();
    std::filesystem::remove(temp, ignored);
    Fail(path, "cannot replace it: " + why);
  }
}

std::string StateFileName(const std::string& address, std::uint16_t port, bool address_shared) {
  return address_shared ? address + "_" + std::to_string(port) : address;
}

void PrepareStateFolder(const std::filesystem::path& folder) {
  const auto fail = [&](const std::string& what) -> void {
    throw StateFileError("state folder " + folder.string() + ": " + what);
  };
  std::error_code ec;
  if (std::filesystem::exists(folder, ec) && !std::filesystem::is_directory(folder, ec))
    fail("is a file; a site of several terminals keeps one file per terminal in a folder");
  std::filesystem::create_directories(folder, ec);
  if (ec) fail("cannot be made: " + ec.message());
  // A site's files appear on their first change; a folder nobody may write
  // in is better found now.
  const auto probe = folder / ".zvterminal-probe.tmp";
  std::ofstream(probe, std::ios::binary) << "probe\n";
  if (!std::filesystem::exists(probe, ec)) fail("files cannot be written in it");
  std::filesystem::remove(probe, ec);
}

}  // namespace zv::term
