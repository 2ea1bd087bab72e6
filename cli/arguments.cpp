/*
 * Collects command-line words as UTF-8: on Windows from the wide command line converted from
 * UTF-16, and elsewhere straight from argv.
 */
#include "arguments.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "text/utf.h"
#endif

namespace zv::cli {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  // argc and argv are not used on this path. If CommandLineToArgvW returns null, the list is
  // empty.
  for (int i = 0; wide && i < count; ++i) {
    const std::wstring_view word(wide[i]);
    args.push_back(text::Utf16ToUtf8(std::u16string(word.begin(), word.end())));
  }
  // The array from CommandLineToArgvW is released with LocalFree.
  LocalFree(wide);
  return args;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

std::vector<std::string> Utf8ArgumentsAfterName(int argc, char** argv) {
  std::vector<std::string> args = Utf8Arguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  return args;
}

}  // namespace zv::cli
