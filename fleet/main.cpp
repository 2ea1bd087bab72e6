// zvfleet: the window's enable-WiFi pass on a whole site at once.
#include <atomic>
#include <csignal>
#include <cstdlib>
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
std::atomic<bool> g_hurry{false};
std::atomic<bool> g_finished{false};

// The first stop signal lets the passes under way finish, so no terminal
// is left disabled halfway; the second ends the run at once, after each
// terminal that may be out of operation has been enabled again (fleet.h);
// only a third ends the program as the system would.
void OnStopSignal() {
  if (!g_stop.exchange(true)) return;
  g_hurry = true;
}

#ifdef _WIN32
BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (g_hurry) return FALSE;  // the third: the system's default, ending the program
      OnStopSignal();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      // The process ends when this returns (or the system's few seconds
      // run out): ask for the end at once and wait for the report.
      OnStopSignal();
      OnStopSignal();
      for (int i = 0; i < 450 && !g_finished; ++i) Sleep(10);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void CatchStopSignals() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }
#else
extern "C" void OnSignal(int signal) {
  if (g_hurry) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  OnStopSignal();
}

void CatchStopSignals() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, OnSignal);
}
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
  CatchStopSignals();
  zv::fleet::Console console{std::cout, std::cerr, StdoutIsConsole(), &g_stop, ConsoleColumns, &g_hurry, {}};
  // The workers still waiting on a terminal are left behind: every terminal
  // they had out of operation has been enabled again on a link of its own.
  console.exit_at_once = [](int status) {
    std::cout.flush();
    std::cerr.flush();
    g_finished = true;
    std::_Exit(status);
  };
  // In UTF-8: a file name in @FILE may need more than the ANSI code page has.
  const int status = zv::fleet::RunFleet(zv::cli::Utf8ArgumentsAfterName(argc, argv), console);
  g_finished = true;
  return status;
}
