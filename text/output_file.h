// A file that is never torn (a report, say): the text goes to a new
// temporary file beside it (a unique name, created exclusively, never through a link) and
// is renamed into place only when whole, so whatever stops the run, the
// path holds either the earlier report or the new one, never a mix or an
// empty file.
#pragma once

#include <memory>
#include <string>

namespace zv::text {

class OutputFile {
 public:
  // Creates the temporary file at once, so a file that cannot be written
  // is found before any work is done. Null, with `error` said, when
  // it cannot be.
  static std::unique_ptr<OutputFile> Create(const std::string& utf8_path, std::string& error);
  ~OutputFile();  // removes the temporary file unless Commit put it in place
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes `text` to the temporary file, flushes it to disk and renames it
  // over the path. False, with `error` said, when any of it failed: the
  // path then still holds what it held before.
  bool Commit(const std::string& text, std::string& error);
  const std::string& Path() const { return path_; }

 private:
  struct Handle;
  OutputFile(std::string path, std::unique_ptr<Handle> handle);
  std::string path_;
  std::unique_ptr<Handle> handle_;
};

}  // namespace zv::text
