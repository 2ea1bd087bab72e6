// zvconform: the conformance suite for terminals, run against a live one.
#include <iostream>
#include <string>
#include <vector>

#include "command.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "protocol/utf.h"
#endif

namespace {

// The words after the program name in UTF-8: Windows hands them over in
// UTF-16, and a report's file name may need more than the ANSI code page.
std::vector<std::string> Arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; wide && i < count; ++i) {
    const std::wstring word(wide[i]);
    args.push_back(zv::proto::Utf16ToUtf8(std::u16string(word.begin(), word.end())));
  }
  LocalFree(wide);
  return args;
#else
  return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

}  // namespace

int main(int argc, char** argv) { return zv::conform::RunConform(Arguments(argc, argv), std::cout, std::cerr); }
