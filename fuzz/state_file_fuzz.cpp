// The terminal's state file on any bytes: read, or refused with a message a
// person can read; what is read is what the terminal could have stored
// (valid UTF-8, storable), and writing it and reading it again gives it
// back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "file_check.h"
#include "terminal/state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zv;
  using fuzz::Require;
  term::Options options;
  try {
    options = term::ParseState(fuzz::Text(data, size));
  } catch (const term::StateFileError& e) {
    fuzz::RequireShown(e.what(), "a refusal is cleaned and cut");
    return 0;
  }
  for (const auto& [key, value] : options) {
    Require(term::UnstorableReason(key, value) == nullptr, "what is read could have been stored");
    Require(term::CleanUtf8(key) == key && term::CleanUtf8(value) == value, "what is read is valid UTF-8");
  }
  Require(term::ParseState(term::FormatState(options)) == options, "written and read again, it is the same");
  return 0;
}
