// zvdrive COMMAND [ARG]: finds the ZVUpdate window and acts on it through
// ordinary window messages, so the program under test runs exactly as it
// does for a user. Every wait is bounded; exit status 0 on success, 1 when
// the window or dialog did not turn up in time, 2 for bad arguments.
//
//   wait-window SECONDS     wait for the main window
//   set-ip A.B.C.D          fill the address field
//   ip                      print the address field's text
//   caption                 print the action button's caption
//   press                   press the action button (refuses Connect unless
//                           the address is a loopback address)
//   answer SECONDS          wait for a message dialog, print "TITLE: TEXT",
//                           press its OK button
//   log                     print the log panel's text
//   close                   close the main window
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

const wchar_t kMainCaption[] = L"ZV Tool - Mirvex4 QMB410 Enable WIFI ";

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[128] = {};
  GetClassNameW(hwnd, name, 128);
  return name;
}

std::wstring TextOf(HWND hwnd) {
  const LRESULT length = SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  SendMessageW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(wcslen(text.c_str()));
  return text;
}

void Print(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8.data(), size, nullptr, nullptr);
  std::fputs(utf8.c_str(), stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

std::vector<HWND> DirectChildren(HWND parent) {
  std::vector<HWND> children;
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    children.push_back(child);
  return children;
}

HWND FindMain() { return FindWindowW(nullptr, kMainCaption); }

HWND WaitFor(HWND (*find)(), double seconds) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
  for (;;) {
    if (HWND hwnd = find()) return hwnd;
    if (GetTickCount64() >= deadline) return nullptr;
    Sleep(50);
  }
}

HWND ChildOfClass(HWND parent, const wchar_t* cls, bool want_push_button = false) {
  for (HWND child : DirectChildren(parent)) {
    if (_wcsicmp(ClassOf(child).c_str(), cls) != 0) continue;
    if (want_push_button) {
      const LONG type = GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK;
      if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) continue;
    }
    return child;
  }
  return nullptr;
}

HWND AddressField(HWND main) { return ChildOfClass(main, WC_IPADDRESSW); }
HWND ActionButton(HWND main) { return ChildOfClass(main, L"Button", true); }

HWND LogPanel(HWND main) {
  for (HWND child : DirectChildren(main))
    if (_wcsicmp(ClassOf(child).c_str(), L"Edit") == 0 &&
        (GetWindowLongW(child, GWL_STYLE) & ES_MULTILINE))
      return child;
  return nullptr;
}

std::wstring AddressText(HWND field) {
  // The field's text as the program reads it: blank when no part is filled.
  if (SendMessageW(field, IPM_ISBLANK, 0, 0)) return L"";
  DWORD address = 0;
  SendMessageW(field, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address));
  wchar_t text[32];
  swprintf(text, 32, L"%u.%u.%u.%u", FIRST_IPADDRESS(address), SECOND_IPADDRESS(address),
           THIRD_IPADDRESS(address), FOURTH_IPADDRESS(address));
  return text;
}

bool IsLoopback(const std::wstring& address) { return address.rfind(L"127.", 0) == 0; }

// Message dialogs of the program: top-level, visible, titled as the program
// titles them, owned by the same process as the main window.
HWND g_dialog = nullptr;
BOOL CALLBACK FindDialogProc(HWND hwnd, LPARAM main) {
  DWORD pid = 0, main_pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  GetWindowThreadProcessId(reinterpret_cast<HWND>(main), &main_pid);
  if (pid != main_pid || hwnd == reinterpret_cast<HWND>(main) || !IsWindowVisible(hwnd))
    return TRUE;
  const std::wstring title = TextOf(hwnd);
  if (title == L"Error" || title == L"Information" || title == L"Zelvora Firmware Update") {
    g_dialog = hwnd;
    return FALSE;
  }
  return TRUE;
}

HWND FindDialog() {
  g_dialog = nullptr;
  if (HWND main = FindMain()) EnumWindows(FindDialogProc, reinterpret_cast<LPARAM>(main));
  return g_dialog;
}

int Answer(double seconds) {
  HWND dialog = WaitFor(FindDialog, seconds);
  if (!dialog) {
    Print(L"zvdrive: no dialog");
    return 1;
  }
  std::wstring message;
  HWND ok = nullptr;
  for (HWND child : DirectChildren(dialog)) {
    const std::wstring cls = ClassOf(child);
    if (_wcsicmp(cls.c_str(), L"Static") == 0 && message.empty()) message = TextOf(child);
    if (_wcsicmp(cls.c_str(), L"Button") == 0) ok = child;
  }
  Print(TextOf(dialog) + L": " + message);
  if (ok)
    PostMessageW(ok, BM_CLICK, 0, 0);
  else
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  // The dialog is gone once its owner's loop has taken the click.
  const ULONGLONG deadline = GetTickCount64() + 5000;
  while (IsWindow(dialog) && IsWindowVisible(dialog) && GetTickCount64() < deadline) Sleep(20);
  return 0;
}

int SetAddress(HWND main, const wchar_t* text) {
  unsigned parts[4];
  if (swscanf(text, L"%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]) != 4) return 2;
  for (unsigned p : parts)
    if (p > 255) return 2;
  SendMessageW(AddressField(main), IPM_SETADDRESS, 0,
               MAKEIPADDRESS(parts[0], parts[1], parts[2], parts[3]));
  return 0;
}

int Press(HWND main) {
  HWND button = ActionButton(main);
  if (TextOf(button) == L"Connect" && !IsLoopback(AddressText(AddressField(main)))) {
    Print(L"zvdrive: refusing to press Connect for a non-loopback address");
    return 2;
  }
  // Posted, not sent: the press may open a modal dialog, which must not
  // block this driver.
  PostMessageW(button, BM_CLICK, 0, 0);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring command = argv[1];
  const double seconds = argc > 2 ? _wtof(argv[2]) : 10.0;
  if (command == L"wait-window") return WaitFor(FindMain, seconds) ? 0 : 1;
  if (command == L"answer") return Answer(seconds);
  HWND main = FindMain();
  if (!main) {
    Print(L"zvdrive: ZVUpdate window not found");
    return 1;
  }
  if (command == L"set-ip" && argc > 2) return SetAddress(main, argv[2]);
  if (command == L"ip") return Print(AddressText(AddressField(main))), 0;
  if (command == L"caption") return Print(TextOf(ActionButton(main))), 0;
  if (command == L"press") return Press(main);
  if (command == L"log") return Print(TextOf(LogPanel(main))), 0;
  if (command == L"close") return PostMessageW(main, WM_CLOSE, 0, 0), 0;
  return 2;
}
