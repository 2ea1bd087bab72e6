// zvconform: the conformance suite for terminals, run against a live one.
#include <iostream>

#include "command.h"
#include "cli/arguments.h"

// The words in UTF-8: a report's file name may need more than the ANSI code page.
int main(int argc, char** argv) {
  return zv::conform::RunConform(zv::cli::Utf8ArgumentsAfterName(argc, argv), std::cout, std::cerr);
}
