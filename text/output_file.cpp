#include "output_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zv::text {
namespace {

std::filesystem::path PathOf(const std::string& utf8) { return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())); }

// ".NAME.RANDOM.tmp" in the report's folder: the rename that puts it in
// place never crosses a file system, and a leftover (after a power cut, say)
// is plainly a temporary and plainly unfinished.
std::filesystem::path UniqueBeside(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 random(std::random_device{}() ^
                                      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, ".%016llx%04x.tmp", static_cast<unsigned long long>(random()),
                counter++ & 0xFFFFu);
  std::filesystem::path name = target.filename();
  name = std::filesystem::path(u8".") += name;
  name += suffix;
  return target.parent_path() / name;
}

}  // namespace

#ifdef _WIN32

struct OutputFile::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
  std::filesystem::path temp, target;
};

namespace {
std::string SystemError() { return std::system_category().message(static_cast<int>(GetLastError())); }
}  // namespace

std::unique_ptr<OutputFile> OutputFile::Create(const std::string& utf8_path, std::string& error) {
  auto handle = std::make_unique<Handle>();
  handle->target = PathOf(utf8_path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    handle->temp = UniqueBeside(handle->target);
    // CREATE_NEW: never a file already there, nor through a link at its name.
    handle->file = CreateFileW(handle->temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle->file != INVALID_HANDLE_VALUE) return std::unique_ptr<OutputFile>(new OutputFile(utf8_path, std::move(handle)));
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  error = SystemError();
  return nullptr;
}

OutputFile::~OutputFile() {
  if (handle_->file != INVALID_HANDLE_VALUE) {
    CloseHandle(handle_->file);
    DeleteFileW(handle_->temp.c_str());
  }
}

bool OutputFile::Commit(const std::string& text, std::string& error) {
  bool ok = true;
  for (std::size_t done = 0; ok && done < text.size();) {
    DWORD wrote = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
    ok = WriteFile(handle_->file, text.data() + done, chunk, &wrote, nullptr) && wrote > 0;
    done += wrote;
  }
  ok = ok && FlushFileBuffers(handle_->file);
  if (!ok) error = SystemError();
  CloseHandle(handle_->file);
  handle_->file = INVALID_HANDLE_VALUE;
  if (ok && !MoveFileExW(handle_->temp.c_str(), handle_->target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    error = SystemError();
  }
  if (!ok) DeleteFileW(handle_->temp.c_str());
  return ok;
}

#else

struct OutputFile::Handle {
  int fd = -1;
  std::filesystem::path temp, target;
};

namespace {
std::string SystemError() { return std::generic_category().message(errno); }
}  // namespace

std::unique_ptr<OutputFile> OutputFile::Create(const std::string& utf8_path, std::string& error) {
  auto handle = std::make_unique<Handle>();
  handle->target = PathOf(utf8_path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    handle->temp = UniqueBeside(handle->target);
    // O_EXCL: never a file already there, nor through a link at its name.
    // 0666 less the umask, as any file the user writes.
    handle->fd = open(handle->temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (handle->fd >= 0) return std::unique_ptr<OutputFile>(new OutputFile(utf8_path, std::move(handle)));
    if (errno != EEXIST) break;
  }
  error = SystemError();
  return nullptr;
}

OutputFile::~OutputFile() {
  if (handle_->fd >= 0) {
    close(handle_->fd);
    unlink(handle_->temp.c_str());
  }
}

bool OutputFile::Commit(const std::string& text, std::string& error) {
  bool ok = true;
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t wrote = write(handle_->fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    ok = wrote > 0;
    if (ok) done += static_cast<std::size_t>(wrote);
  }
  // The bytes reach the disk before the rename makes them the report.
  ok = ok && fsync(handle_->fd) == 0;
  if (!ok) error = SystemError();
  if (close(handle_->fd) != 0 && ok) {
    ok = false;
    error = SystemError();
  }
  handle_->fd = -1;
  // rename() replaces a link at the path itself, never the file it points to.
  if (ok && std::rename(handle_->temp.c_str(), handle_->target.c_str()) != 0) {
    ok = false;
    error = SystemError();
  }
  if (!ok) {
    unlink(handle_->temp.c_str());
    return false;
  }
  const std::filesystem::path folder = handle_->target.parent_path().empty() ? "." : handle_->target.parent_path();
  const int dir = open(folder.c_str(), O_RDONLY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);  // the rename itself lives in the folder; best effort
    close(dir);
  }
  return true;
}

#endif

OutputFile::OutputFile(std::string path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}

}  // namespace zv::text
