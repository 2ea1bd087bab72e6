// The one input-file reader's text side on any bytes: the byte-order mark
// skipped once, lines that hold no line end and number on from 1, LineAt
// agreeing with them, and every echo of a line cleaned and cut.
#include <cstddef>
#include <cstdint>
#include <string>

#include "file_check.h"
#include "text/input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zv;
  using fuzz::Require;
  const text::InputText file("fuzz\x1b[31m.txt", fuzz::Text(data, size));
  fuzz::RequireShown(file.name(), "the file's name is shown cleaned");
  const std::string_view text = file.text();
  Require(!std::string_view(fuzz::Text(data, size)).starts_with("\xEF\xBB\xBF") ||
              text.size() + 3 == size,
          "a byte-order mark is skipped, and only that");
  std::size_t expected = 1;
  for (const text::InputLine& line : file.Lines()) {
    Require(line.number == expected++, "lines are numbered on from 1");
    Require(line.text.find_first_of("\r\n") == std::string_view::npos, "a line holds no line end");
    const std::size_t offset = static_cast<std::size_t>(line.text.data() - text.data());
    Require(offset <= text.size(), "a line lies within the text");
    Require(file.LineAt(offset) == line.number, "LineAt finds the line a byte is on");
    fuzz::RequireShown(text::Echo(line.text), "an echoed line is cleaned and cut");
    fuzz::RequireShown(file.At(line.number, text::Echo(line.text)), "a message about a line is cleaned and cut");
  }
  return 0;
}
