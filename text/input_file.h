// The one reader of the files the programs take: target lists, reports to
// retry, site files, state files. Every such file is data from anyone, so it
// is read the same careful way everywhere:
//
// - only a regular file is read: a FIFO, a device, a socket or a folder is an
//   error naming it, found before anything waits on it or reads from it;
// - its size is checked against a cap before anything is allocated, and
//   reading stops at the cap even when the file grows meanwhile;
// - a UTF-8 byte-order mark at its start is skipped;
// - CR LF, LF and a lone CR all end a line, and lines carry their numbers;
// - every error names the file (and the line, where there is one), and every
//   piece of the file's text an error repeats is cleaned and cut by
//   ShownText, as a terminal's texts are.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zv::text {

// "NAME: what is wrong" or "NAME line N: what is wrong".
struct InputFileError : std::runtime_error {
  InputFileError(const std::string& message, bool file_missing)
      : std::runtime_error(message), missing(file_missing) {}
  bool missing;  // the file does not exist (a caller may take that as "empty")
};

enum class Links {
  Follow,  // a symbolic link is read through, as a person naming a file expects
  Refuse,  // a symbolic link is an error (files a program writes back)
};

struct InputLine {
  std::size_t number;     // from 1
  std::string_view text;  // without its line end
};

// The text of an input file with its byte-order mark gone, and the name its
// messages give it.
class InputText {
 public:
  // `name`: the file's name as given (UTF-8), cleaned here for showing.
  InputText(const std::string& name, std::string bytes);

  // The file's name, cleaned for showing.
  const std::string& name() const { return name_; }
  std::string_view text() const { return text_; }
  std::vector<InputLine> Lines() const;
  // The number of the line holding byte `offset` of text().
  std::size_t LineAt(std::size_t offset) const;
  // "NAME line N: what"
  std::string At(std::size_t line, const std::string& what) const;
  [[noreturn]] void Fail(std::size_t line, const std::string& what) const;

 private:
  std::string name_;
  std::string bytes_;
  std::string_view text_;
};

// Reads the file at `path`, of at most `max_bytes` bytes. Throws
// InputFileError, naming the file, when it is missing, is no regular file
// (or, with Links::Refuse, is a symbolic link), is larger or cannot be read.
InputText ReadInputFile(const std::filesystem::path& path, std::size_t max_bytes, Links links = Links::Follow);

// The pieces ReadInputFile is made of, for texts that come from elsewhere.
std::string_view SkipByteOrderMark(std::string_view text);
std::vector<InputLine> SplitLines(std::string_view text);
std::size_t LineAt(std::string_view text, std::size_t offset);

// A piece of a file's text to repeat in a message: cleaned and cut as a
// terminal's text is (ShownText), in double quotes.
std::string Echo(std::string_view piece);
// A path as messages name it, cleaned the same way (without quotes).
std::string ShownPath(const std::filesystem::path& path);
// A path from UTF-8, as the command lines give them.
std::filesystem::path PathFromUtf8(std::string_view utf8);

}  // namespace zv::text
