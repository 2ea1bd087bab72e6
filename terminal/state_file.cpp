#include "state_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "text/input_file.h"
#include "text/utf.h"

namespace zv::term {

using text::Echo;
using text::InputFileError;
using text::InputLine;
using text::Links;
using text::ReadInputFile;
using text::ShownPath;
using text::SkipByteOrderMark;
using text::SplitLines;

namespace {

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

std::string Describe(const std::filesystem::path& path) { return "state file " + ShownPath(path); }

[[noreturn]] void Fail(const std::filesystem::path& path, const std::string& what) {
  throw StateFileError(Describe(path) + ": " + what);
}

// A name beside `path` that no other save, in this process or another, is
// using: the process, a count and the clock.
std::filesystem::path UniqueBeside(const std::filesystem::path& path) {
  static std::atomic<unsigned long long> count{0};
#ifdef _WIN32
  const unsigned long long process = GetCurrentProcessId();
#else
  const unsigned long long process = static_cast<unsigned long long>(getpid());
#endif
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  std::filesystem::path unique = path;
  unique += ".tmp-" + std::to_string(process) + "-" + std::to_string(++count) + "-" +
            std::to_string(static_cast<unsigned long long>(now) % 1000000007ULL);
  return unique;
}

#ifdef _WIN32

std::string SystemError() { return std::system_category().message(static_cast<int>(GetLastError())); }

// Creates a file that did not exist (CREATE_NEW: never one already there,
// nor a link at its name), writes `text`, flushes it to disk; returns its
// name, or throws StateFileError about `owner`.
std::filesystem::path WriteFreshFile(const std::filesystem::path& owner, const std::filesystem::path& base,
                                     const std::string& text) {
  for (int attempt = 0;; ++attempt) {
    const std::filesystem::path temp = UniqueBeside(base);
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS && attempt < 100) continue;
      Fail(owner, "cannot write " + ShownPath(temp) + ": " + SystemError());
    }
    DWORD written = 0;
    bool ok = text.empty() || (WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                               written == text.size());
    ok = ok && FlushFileBuffers(file);
    const std::string error = ok ? "" : SystemError();
    CloseHandle(file);
    if (!ok) {
      DeleteFileW(temp.c_str());
      Fail(owner, "cannot write " + ShownPath(temp) + ": " + error);
    }
    return temp;
  }
}

bool ReplaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

#else

std::string SystemError() { return std::error_code(errno, std::generic_category()).message(); }

bool WriteAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// Creates a file that did not exist (O_EXCL: never one already there, nor
// through a link at its name), writes `text`, flushes it to disk; returns
// its name, or throws StateFileError about `owner`.
std::filesystem::path WriteFreshFile(const std::filesystem::path& owner, const std::filesystem::path& base,
                                     const std::string& text) {
  for (int attempt = 0;; ++attempt) {
    const std::filesystem::path temp = UniqueBeside(base);
    // Its owner's alone: a terminal's kept state may hold its keys.
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST && attempt < 100) continue;
      Fail(owner, "cannot write " + ShownPath(temp) + ": " + SystemError());
    }
    // The bytes reach the disk before the rename makes them the file.
    const bool ok = WriteAll(fd, text) && fsync(fd) == 0;
    const std::string error = ok ? "" : SystemError();
    const bool closed = close(fd) == 0;
    if (!ok || !closed) {
      unlink(temp.c_str());
      Fail(owner, "cannot write " + ShownPath(temp) + ": " + (error.empty() ? SystemError() : error));
    }
    return temp;
  }
}

// The state file's own folder, "." for a bare name.
std::filesystem::path FolderOf(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// rename() replaces a link at `to` itself, never the file it points to.
bool ReplaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return false;
  // The rename itself lives in the folder; flush that too, best effort.
  const int dir = open(FolderOf(to).c_str(), O_RDONLY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

#endif

}  // namespace

const char* UnstorableReason(std::string_view key, std::string_view value) {
  if (key.empty()) return "empty key";
  if (key.find('=') != std::string_view::npos) return "'=' in the key";
  if (HasLineBreak(key)) return "line break in the key";
  // Written first in the file it would read back as a byte-order mark,
  // skipped: the key would change on the next start.
  if (key.starts_with("\xEF\xBB\xBF")) return "byte-order mark at the start of the key";
  if (HasLineBreak(value)) return "line break in the value";
  if (key.size() > kMaxStoredText) return "key too long";
  if (value.size() > kMaxStoredText) return "value too long";
  return nullptr;
}

std::string CleanUtf8(std::string_view utf8) { return text::Utf16ToUtf8(text::Utf8ToUtf16(utf8)); }

Options ParseState(std::string_view text) {
  Options options;
  for (const InputLine& line : SplitLines(SkipByteOrderMark(text))) {
    if (line.text.empty()) continue;
    const auto where = "line " + std::to_string(line.number) + ": ";
    const std::size_t eq = line.text.find('=');
    if (eq == std::string_view::npos) throw StateFileError(where + "no '=' in " + Echo(line.text));
    const std::string key = CleanUtf8(line.text.substr(0, eq));
    const std::string value = CleanUtf8(line.text.substr(eq + 1));
    if (const char* reason = UnstorableReason(key, value)) throw StateFileError(where + reason);
    if (!options.emplace(key, value).second) throw StateFileError(where + "key " + Echo(key) + " given twice");
  }
  return options;
}

std::string FormatState(const Options& options) {
  std::string text;
  for (const auto& [key, value] : options) text += key + "=" + value + "\n";
  return text;
}

bool LoadStateFile(const std::filesystem::path& path, Options& options) {
  std::string text;
  try {
    text = std::string(ReadInputFile(path, kMaxStateFileBytes, Links::Refuse).text());
  } catch (const InputFileError& e) {
    if (e.missing) return false;
    throw StateFileError("state file " + std::string(e.what()));
  }
  try {
    for (auto& [key, value] : ParseState(text)) options[key] = value;
  } catch (const StateFileError& e) {
    Fail(path, e.what());
  }
  return true;
}

void SaveStateFile(const std::filesystem::path& path, const Options& options) {
  const std::filesystem::path temp = WriteFreshFile(path, path, FormatState(options));
  if (!ReplaceFile(temp, path)) {
    const std::string why = SystemError();
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    Fail(path, "cannot replace it: " + why);
  }
}

std::string StateFileName(const std::string& address, std::uint16_t port) {
  return address + "_" + std::to_string(port);
}

void PrepareStateFolder(const std::filesystem::path& folder) {
  const auto fail = [&](const std::string& what) -> void {
    throw StateFileError("state folder " + ShownPath(folder) + ": " + what);
  };
  std::error_code ec;
  if (std::filesystem::exists(folder, ec) && !std::filesystem::is_directory(folder, ec))
    fail("is a file; a site of several terminals keeps one file per terminal in a folder");
  std::filesystem::create_directories(folder, ec);
  if (ec) fail("cannot be made: " + ec.message());
  // A site's files appear on their first change; a folder nobody may write
  // in is better found now, by a probe made as a save makes its temporary.
  try {
    std::filesystem::remove(WriteFreshFile(folder, folder / ".zvterminal-probe", "probe\n"), ec);
  } catch (const StateFileError&) {
    fail("files cannot be written in it");
  }
}

std::filesystem::path LockFileFor(const std::filesystem::path& state_file) {
  std::filesystem::path lock = state_file;
  lock += ".lock";
  return lock;
}

namespace {

[[noreturn]] void LockFailed(const std::filesystem::path& lock_file, const std::string& what) {
  throw StateFileError("state lock " + ShownPath(lock_file) + ": " + what);
}

constexpr char kInUse[] =
    "held by another zvterminal that uses the same state; stop that one, or give this one a --state of its own";

}  // namespace

#ifdef _WIN32

StateLock::StateLock(const std::filesystem::path& lock_file) {
  HANDLE file = CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) LockFailed(lock_file, "cannot be made: " + SystemError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    CloseHandle(file);
    LockFailed(lock_file, "is not a file of its own (a link or a folder)");
  }
  OVERLAPPED whole{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) LockFailed(lock_file, kInUse);
    LockFailed(lock_file, "cannot be locked: " + std::system_category().message(static_cast<int>(error)));
  }
  handle_ = file;
}

StateLock::~StateLock() { CloseHandle(static_cast<HANDLE>(handle_)); }  // the lock goes with it

#else

StateLock::StateLock(const std::filesystem::path& lock_file) {
  const int fd = open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) {
    if (errno == ELOOP) LockFailed(lock_file, "is a symbolic link; it must be a file of its own");
    LockFailed(lock_file, "cannot be made: " + SystemError());
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    LockFailed(lock_file, "is not a regular file");
  }
  // flock: held by this open file, so a second terminal in this very
  // process is turned away as well as another process.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    if (error == EWOULDBLOCK) LockFailed(lock_file, kInUse);
    LockFailed(lock_file, "cannot be locked: " + std::error_code(error, std::generic_category()).message());
  }
  fd_ = fd;
}

StateLock::~StateLock() { close(fd_); }  // the lock goes with it

#endif

std::vector<std::string> UnusedStateFiles(const std::filesystem::path& folder, const std::set<std::string>& used) {
  std::vector<std::string> unused;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::u8string name = it->path().filename().u8string();
    std::string utf8(name.begin(), name.end());
    if (utf8 != kStateLockName && !used.count(utf8)) unused.push_back(std::move(utf8));
  }
  std::sort(unused.begin(), unused.end());
  return unused;
}

}  // namespace zv::term
