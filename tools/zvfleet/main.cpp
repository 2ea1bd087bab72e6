// zvfleet: the window's enable-WiFi pass on a whole site at once.
#include <atomic>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "tools/zvfleet/fleet.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include "protocol/utf.h"
#else
#include <unistd.h>
#endif

namespace {

std::atomic<bool> g_stop{false};

// The first Ctrl-C lets the passes under way finish, so no terminal is left
// disabled halfway; the handler then steps aside and a second one ends the
// program at once.
extern "C" void OnInterrupt(int) {
  g_stop = true;
  std::signal(SIGINT, SIG_DFL);
}

bool StdoutIsConsole() {
#ifdef _WIN32
  return _isatty(_fileno(stdout)) != 0;
#else
  return isatty(STDOUT_FILENO) != 0;
#endif
}

// The words after the program name, in UTF-8 on every system: Windows hands
// them over in UTF-16, and a file name in @FILE may need more than the ANSI
// code page has.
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

int main(int argc, char** argv) {
#ifdef _WIN32
  SetConsoleOutputCP(CP_UTF8);  // the tool's texts and the terminals' are UTF-8
#endif
  std::signal(SIGINT, OnInterrupt);
  const zv::fleet::Console console{std::cout, std::cerr, StdoutIsConsole(), &g_stop};
  return zv::fleet::RunFleet(Arguments(argc, argv), console);
}
