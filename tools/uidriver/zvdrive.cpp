// zvdrive COMMAND [ARG]: finds the ZVUpdate window and acts on it through
// ordinary window messages (ui_driver.h), so the program under test runs
// exactly as it does for a user. Every wait is bounded; exit status 0 on
// success, 1 when the window or dialog did not turn up in time, 2 for bad
// arguments or a refused press.
//
//   wait-window SECONDS     wait for the main window
//   set-ip A.B.C.D          fill the address field
//   clear-ip                blank all four parts of the address field
//   ip                      print the address field's text
//   caption                 print the action button's caption
//   press                   press the action button and return at once
//                           (refuses Connect unless the address is loopback
//                           or empty)
//   answer SECONDS          wait for a message dialog, print "TITLE: TEXT",
//                           press its OK button
//   log                     print the log panel's text
//   close                   close the main window
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/uidriver/ui_driver.h"

namespace {

using namespace zv::uidrive;

void Print(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8.data(), size, nullptr, nullptr);
  std::fputs(utf8.c_str(), stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

milliseconds Seconds(double seconds) { return milliseconds(static_cast<long long>(seconds * 1000)); }

int Answer(milliseconds limit) {
  std::optional<MainWindow> main = MainWindow::Find(limit);
  std::optional<Dialog> dialog = main ? main->Answer(limit) : std::nullopt;
  if (!dialog) {
    Print(L"zvdrive: no dialog");
    return 1;
  }
  Print(std::wstring(DialogTitle(dialog->kind)) + L": " + dialog->text);
  return 0;
}

int Command(MainWindow& main, const std::wstring& command, const wchar_t* argument) {
  if (command == L"set-ip" && argument) return main.SetAddress(argument) ? 0 : 2;
  if (command == L"clear-ip") return main.ClearAddress(), 0;
  if (command == L"ip") return Print(main.Address()), 0;
  if (command == L"caption") return Print(main.Caption()), 0;
  if (command == L"log") {
    const std::optional<std::wstring> log = main.LogText();
    if (!log) return Print(L"zvdrive: the window did not answer"), 1;
    return Print(*log), 0;
  }
  if (command == L"close") return main.Close(), 0;
  if (command == L"press") {
    if (main.PostClick()) return 0;
    Print(L"zvdrive: refusing to press Connect for an address that is not loopback");
    return 2;
  }
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring command = argv[1];
  const wchar_t* argument = argc > 2 ? argv[2] : nullptr;
  const milliseconds limit = Seconds(argument ? _wtof(argument) : 10.0);
  if (command == L"wait-window") return MainWindow::Find(limit) ? 0 : 1;
  if (command == L"answer") return Answer(limit);
  std::optional<MainWindow> main = MainWindow::Find(milliseconds{0});
  if (!main) {
    Print(L"zvdrive: ZVUpdate window not found");
    return 1;
  }
  return Command(*main, command, argument);
}
