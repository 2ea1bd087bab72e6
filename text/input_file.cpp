/*
 * Reads a file whole into memory under a byte cap and wraps it as InputText, which drops a leading
 * UTF-8 byte order mark, splits the rest into numbered lines and words errors as "name line N:
 * what". On each platform ReadBytes opens the path, checks that what it opened is a regular file
 * (and no link, when links are refused), checks the reported size against the cap, then reads in
 * chunks through ReadUpTo. ReadUpTo asks for one byte past the cap, so a file that grew after its
 * size was checked still fails. Every failure is thrown as InputFileError, whose flag is true only
 * when the file does not exist.
 */
#include "input_file.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "shown_text.h"

namespace zv::text {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kReadChunk = 64 * 1024;

// The path goes through ShownPath so a hostile file name cannot put control bytes into the
// message; `missing` lets a caller tell an absent file from one that failed.
[[noreturn]] void Fail(const std::filesystem::path& path, const std::string& what, bool missing = false) {
  throw InputFileError(ShownPath(path) + ": " + what, missing);
}

std::string TooLarge(std::size_t max_bytes) {
  return "is larger than " + std::to_string(max_bytes) + " bytes, the most such a file may hold";
}

// Appends up to `room` more bytes read by `read_some` (which returns how many
// it read, 0 at the end, or -1 on an error) to `bytes`; true when the end of
// the file came first.
template <typename ReadSome>
bool ReadUpTo(std::string& bytes, std::size_t room, ReadSome read_some) {
  char chunk[kReadChunk];
  for (;;) {
    // One byte past the room shows a file that grew past the cap.
    const std::size_t want = std::min(sizeof chunk, room + 1 - std::min(room, bytes.size()));
    const long long got = read_some(chunk, want);
    if (got == 0) return true;
    bytes.append(chunk, static_cast<std::size_t>(got));
    if (bytes.size() > room) return false;
  }
}

#ifdef _WIN32

std::string WindowsError(DWORD code) { return std::system_category().message(static_cast<int>(code)); }

// Owns the handle so that it is closed on every path out of ReadBytes, including the throws from
// Fail.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

std::string ReadBytes(const std::filesystem::path& path, std::size_t max_bytes, Links links) {
  // Backup semantics let a folder open, so it is named as one; a reparse
  // point is opened itself, not followed, when links are refused.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (links == Links::Refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  // The share flags let the file be opened while another process has it open for writing or
  // deleting.
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, flags, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) Fail(path, "no such file", true);
    Fail(path, "cannot be opened: " + WindowsError(error));
  }
  // Fail never returns, so none of these cases falls through into the next.
  switch (GetFileType(file.get())) {
    case FILE_TYPE_DISK: break;
    case FILE_TYPE_PIPE: Fail(path, "is a pipe, not a regular file");
    case FILE_TYPE_CHAR: Fail(path, "is a device, not a regular file");
    default: Fail(path, "is not a regular file");
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) Fail(path, "cannot be read: " + WindowsError(GetLastError()));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) Fail(path, "is a folder, not a regular file");
  if (links == Links::Refuse && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    Fail(path, "is a symbolic link (or another reparse point); it must be a file of its own");
  const unsigned long long size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // This checks the size the file reports up front; growth during the read is caught by ReadUpTo.
  if (size > max_bytes) Fail(path, TooLarge(max_bytes));
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size));
  const bool whole = ReadUpTo(bytes, max_bytes, [&](char* into, std::size_t want) -> long long {
    DWORD got = 0;
    // A throw here leaves the lambda and ReadUpTo, and the Handle still closes the file.
    if (!ReadFile(file.get(), into, static_cast<DWORD>(want), &got, nullptr))
      Fail(path, "cannot be read: " + WindowsError(GetLastError()));
    return got;
  });
  if (!whole) Fail(path, TooLarge(max_bytes));
  return bytes;
}

#else

std::string PosixError(int code) { return std::error_code(code, std::generic_category()).message(); }

// What a file that is not regular is, by its mode.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "is a folder, not a regular file";
  if (S_ISFIFO(mode)) return "is a FIFO (named pipe), not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
  if (S_ISSOCK(mode)) return "is a socket, not a regular file";
  if (S_ISLNK(mode)) return "is a symbolic link; it must be a file of its own";
  return "is not a regular file";
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string ReadBytes(const std::filesystem::path& path, std::size_t max_bytes, Links links) {
  // Looked at before it is opened, so a device is never opened at all; and
  // opened without waiting, so a FIFO swapped in meanwhile cannot hold the
  // program: the opened descriptor is what is checked and read.
  struct stat before {};
  // With links refused, lstat describes the link itself rather than its target, so KindOf names it
  // as a link.
  const int looked = links == Links::Refuse ? lstat(path.c_str(), &before) : stat(path.c_str(), &before);
  if (looked != 0) {
    const int error = errno;
    if (error == ENOENT) Fail(path, "no such file", true);
    Fail(path, "cannot be opened: " + PosixError(error));
  }
  if (!S_ISREG(before.st_mode)) Fail(path, KindOf(before.st_mode));
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0);
  Descriptor file(open(path.c_str(), flags));
  if (file.get() < 0) {
    const int error = errno;
    // With O_NOFOLLOW, ELOOP means the last path component became a symbolic link after the lstat
    // check.
    if (error == ELOOP && links == Links::Refuse) Fail(path, KindOf(S_IFLNK));
    if (error == ENOENT) Fail(path, "no such file", true);
    Fail(path, "cannot be opened: " + PosixError(error));
  }
  struct stat opened {};
  if (fstat(file.get(), &opened) != 0) Fail(path, "cannot be read: " + PosixError(errno));
  // The opened descriptor is checked again, because the path may name a different file than the
  // one lstat or stat saw.
  if (!S_ISREG(opened.st_mode)) Fail(path, KindOf(opened.st_mode));
  if (static_cast<unsigned long long>(opened.st_size) > max_bytes) Fail(path, TooLarge(max_bytes));
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(opened.st_size));
  const bool whole = ReadUpTo(bytes, max_bytes, [&](char* into, std::size_t want) -> long long {
    for (;;) {
      const ssize_t got = read(file.get(), into, want);
      if (got >= 0) return got;
      // A read interrupted by a signal is retried; any other error ends the whole read.
      if (errno != EINTR) Fail(path, "cannot be read: " + PosixError(errno));
    }
  });
  if (!whole) Fail(path, TooLarge(max_bytes));
  return bytes;
}

#endif

// The length of the line end at text[at], 0 when there is none.
std::size_t LineEndAt(std::string_view text, std::size_t at) {
  // The caller must keep at below text.size(); a CR LF pair counts as one line end of length 2.
  if (text[at] == '\n') return 1;
  if (text[at] != '\r') return 0;
  return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
}

}  // namespace

// text_ is a view into this object's own bytes_, starting past any byte order mark.
InputText::InputText(const std::string& name, std::string bytes)
    : name_(ShownText(name)), bytes_(std::move(bytes)), text_(SkipByteOrderMark(bytes_)) {}

std::vector<InputLine> InputText::Lines() const { return SplitLines(text_); }

std::size_t InputText::LineAt(std::size_t offset) const { return text::LineAt(text_, offset); }

std::string InputText::At(std::size_t line, const std::string& what) const {
  return name_ + " line " + std::to_string(line) + ": " + what;
}

void InputText::Fail(std::size_t line, const std::string& what) const { throw InputFileError(At(line, what), false); }

InputText ReadInputFile(const std::filesystem::path& path, std::size_t max_bytes, Links links) {
  const std::u8string utf8 = path.u8string();
  return InputText(std::string(utf8.begin(), utf8.end()), ReadBytes(path, max_bytes, links));
}

// Only one mark is removed; a second mark stays part of the text.
std::string_view SkipByteOrderMark(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

// Line ends are not kept, and no empty line follows a final line end. Example: "a\r\n\nb" gives
// {1,"a"}, {2,""}, {3,"b"}. Each text is a view into the argument, which must outlive the result.
std::vector<InputLine> SplitLines(std::string_view text) {
  std::vector<InputLine> lines;
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = LineEndAt(text, at);
    if (end == 0) {
      ++at;
      continue;
    }
    lines.push_back({lines.size() + 1, text.substr(start, at - start)});
    at += end;
    start = at;
  }
  if (start < text.size()) lines.push_back({lines.size() + 1, text.substr(start)});
  return lines;
}

std::size_t LineAt(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  const std::size_t stop = std::min(offset, text.size());
  for (std::size_t at = 0; at < stop;) {
    const std::size_t end = LineEndAt(text, at);
    if (end == 0) {
      ++at;
      continue;
    }
    at += end;
    if (at <= stop) ++line;
  }
  return line;
}

// The piece goes through ShownText before it is quoted, so it is safe to print in a message.
std::string Echo(std::string_view piece) {
  std::string echo(1, '"');
  echo += ShownText(piece);
  echo += '"';
  return echo;
}

std::string ShownPath(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return ShownText(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
}

// The bytes are taken as UTF-8 whatever the local code page is, the reverse of what ShownPath and
// ReadInputFile do.
std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace zv::text
