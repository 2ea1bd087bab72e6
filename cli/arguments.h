// A program's command-line words in UTF-8 on every system. Windows hands
// them over in UTF-16 through the wide command line (the char** of main
// holds the ANSI code page's lossy version), and a file name or a terminal
// text in a script may need more than that code page has.
#pragma once

#include <string>
#include <vector>

namespace zv::cli {

// Every word, the program's name first.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// The words after the program's name.
std::vector<std::string> Utf8ArgumentsAfterName(int argc, char** argv);

}  // namespace zv::cli
