// zvfleet: the window's enable-WiFi pass on a whole site at once.
#include <atomic>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "fleet.h"
#include "cli/arguments.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

std::atomic<bool> g_stop{false};

// The first Ctrl-C lets the passes under way finish, so no terminal is left
// disabled halfway; the handler then steps aside and a second one ends the
// program at once.
#ifdef _WIN32
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (g_stop.exchange(true)) return FALSE;  // the second: the system's default, ending the program
  return TRUE;
}

void CatchInterrupt() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }
#else
extern "C" void OnInterrupt(int) {
  g_stop = true;
  std::signal(SIGINT, SIG_DFL);
}

void CatchInterrupt() { std::signal(SIGINT, OnInterrupt); }
#endif

bool StdoutIsConsole() {
#ifdef _WIN32
  return _isatty(_fileno(stdout)) != 0;
#else
  return isatty(STDOUT_FILENO) != 0;
#endif
}

std::size_t ConsoleColumns() {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<std::size_t>(columns) : 0;
#else
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  SetConsoleOutputCP(CP_UTF8);  // the tool's texts and the terminals' are UTF-8
#endif
  CatchInterrupt();
  const zv::fleet::Console console{std::cout, std::cerr, StdoutIsConsole(), &g_stop, ConsoleColumns};
  // In UTF-8: a file name in @FILE may need more than the ANSI code page has.
  return zv::fleet::RunFleet(zv::cli::Utf8ArgumentsAfterName(argc, argv), console);
}
