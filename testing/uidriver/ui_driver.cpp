#include "ui_driver.h"

#include <commctrl.h>

#include <algorithm>
#include <cwchar>
#include <iterator>

#include "text/ipv4.h"
#include "toolkit/text.h"

namespace zv::uidrive {
namespace {

using Clock = std::chrono::steady_clock;

// How long a read of another process's control may wait for that process's
// thread. Short: a window busy in a step answers nothing until the step ends.
constexpr milliseconds kReadLimit{2000};
constexpr milliseconds kPollInterval{20};
// A dialog window exists a moment before it is built and shown.
constexpr milliseconds kDialogShowLimit{3000};
// Under an X server without a window manager Wine waits up to 2 s for a
// hidden dialog's window to be withdrawn before it destroys it.
constexpr milliseconds kDialogCloseLimit{10000};
// The message dialogs' text child, the same for the tool's and the system's.
constexpr int kDialogTextId = 0xFFFF;

constexpr wchar_t kErrorTitle[] = L"Error";
constexpr wchar_t kInformationTitle[] = L"Information";
constexpr wchar_t kErrorReportTitle[] = L"Zelvora Firmware Update";

milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

std::wstring ClassOf(HWND window) {
  wchar_t name[128] = {};
  GetClassNameW(window, name, 128);
  return name;
}

bool IsClass(HWND window, const wchar_t* name) { return _wcsicmp(ClassOf(window).c_str(), name) == 0; }

// The text the system keeps for a window: no message to the window's own
// thread, so it works while that thread is busy.
std::wstring CaptionOf(HWND window) {
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  return text;
}

// A control's own text (an edit control keeps it itself), asked with a bound.
std::optional<std::wstring> ControlText(HWND control) {
  const auto limit = static_cast<UINT>(kReadLimit.count());
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(control, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, limit, &length))
    return std::nullopt;
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                           SMTO_NORMAL, limit, &copied))
    return std::nullopt;
  text.resize(std::min<size_t>(copied, length));
  return text;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> children;
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    children.push_back(child);
  return children;
}

HWND FirstChild(HWND parent, const std::function<bool(HWND)>& wanted) {
  for (HWND child : Children(parent))
    if (wanted(child)) return child;
  return nullptr;
}

bool IsPushButton(HWND window) {
  if (!IsClass(window, L"Button")) return false;
  const LONG type = GetWindowLongW(window, GWL_STYLE) & BS_TYPEMASK;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

DWORD ProcessOf(HWND window) {
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  return process_id;
}

struct TopLevelSearch {
  DWORD process_id;
  std::function<bool(HWND)> wanted;
  HWND found = nullptr;
};

BOOL CALLBACK VisitTopLevel(HWND window, LPARAM param) {
  auto& search = *reinterpret_cast<TopLevelSearch*>(param);
  if (search.process_id != 0 && ProcessOf(window) != search.process_id) return TRUE;
  if (!search.wanted(window)) return TRUE;
  search.found = window;
  return FALSE;
}

HWND FindTopLevel(DWORD process_id, std::function<bool(HWND)> wanted) {
  TopLevelSearch search{process_id, std::move(wanted)};
  EnumWindows(VisitTopLevel, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool WaitUntil(milliseconds limit, const std::function<bool()>& done) {
  const auto start = Clock::now();
  for (;;) {
    if (done()) return true;
    if (Since(start) >= limit) return false;
    Sleep(static_cast<DWORD>(kPollInterval.count()));
  }
}

// Runs what is waiting in this thread's queue, which is where the system
// delivers SendMessageCallbackW's completion.
void PumpOwnQueue() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void CALLBACK ClickHandled(HWND, UINT, ULONG_PTR done, LRESULT) { *reinterpret_cast<bool*>(done) = true; }

}  // namespace

std::wstring_view DialogTitle(DialogKind kind) {
  switch (kind) {
    case DialogKind::Error: return kErrorTitle;
    case DialogKind::Information: return kInformationTitle;
    case DialogKind::ErrorReport: break;
  }
  return kErrorReportTitle;
}

std::optional<DialogKind> DialogKindOfTitle(std::wstring_view title) {
  for (DialogKind kind : {DialogKind::Error, DialogKind::Information, DialogKind::ErrorReport})
    if (title == DialogTitle(kind)) return kind;
  return std::nullopt;
}

milliseconds PressOutcome::LongestBusy() const {
  return busy.empty() ? milliseconds{0} : *std::max_element(busy.begin(), busy.end());
}

milliseconds PressOutcome::TotalBusy() const {
  milliseconds total{0};
  for (milliseconds stretch : busy) total += stretch;
  return total;
}

std::optional<MainWindow> MainWindow::Find(milliseconds limit, DWORD process_id) {
  HWND found = nullptr;
  WaitUntil(limit, [&] {
    found = FindTopLevel(process_id, [](HWND window) {
      return IsWindowVisible(window) && CaptionOf(window) == kMainCaption;
    });
    return found != nullptr;
  });
  if (!found) return std::nullopt;
  return MainWindow(found, ProcessOf(found));
}

HWND MainWindow::AddressField() const {
  return FirstChild(main_, [](HWND child) { return IsClass(child, WC_IPADDRESSW); });
}

HWND MainWindow::ActionButton() const { return FirstChild(main_, IsPushButton); }

HWND MainWindow::LogPanel() const {
  return FirstChild(main_, [](HWND child) {
    return IsClass(child, L"Edit") && (GetWindowLongW(child, GWL_STYLE) & ES_MULTILINE);
  });
}

bool MainWindow::SetAddress(std::wstring_view dotted) {
  const std::optional<text::Ipv4Octets> parts = text::ParseDottedIpv4(std::u16string(dotted.begin(), dotted.end()));
  if (!parts) return false;
  SendMessageW(AddressField(), IPM_SETADDRESS, 0, MAKEIPADDRESS((*parts)[0], (*parts)[1], (*parts)[2], (*parts)[3]));
  return true;
}

void MainWindow::ClearAddress() { SendMessageW(AddressField(), IPM_CLEARADDRESS, 0, 0); }

std::wstring MainWindow::Address() const { return ReadAddress().value_or(L""); }

std::optional<std::wstring> MainWindow::ReadAddress() const {
  // The four part fields from left to right. IPM_GETADDRESS would have the
  // other process write through a pointer of ours, so the parts are read.
  std::vector<HWND> parts = Children(AddressField());
  std::sort(parts.begin(), parts.end(), [](HWND a, HWND b) {
    RECT ra{}, rb{};
    GetWindowRect(a, &ra);
    GetWindowRect(b, &rb);
    return ra.left < rb.left;
  });
  std::wstring dotted;
  bool any_filled = false;
  for (HWND part : parts) {
    const std::optional<std::wstring> text = ControlText(part);
    if (!text) return std::nullopt;
    any_filled = any_filled || !text->empty();
    if (!dotted.empty()) dotted += L'.';
    dotted += text->empty() ? L"0" : *text;
  }
  return any_filled ? dotted : std::wstring();
}

bool MainWindow::MayPress() const {
  if (Caption() != L"Connect") return true;
  // Connect goes out only to loopback; an empty field sends nothing, since
  // the program stops at its own check of the address.
  const std::optional<std::wstring> address = ReadAddress();
  if (!address) return false;
  if (address->empty()) return true;
  const std::optional<text::Ipv4Octets> octets =
      text::ParseDottedIpv4(std::u16string_view(reinterpret_cast<const char16_t*>(address->data()), address->size()));
  return octets && text::IsLoopback(*octets);
}

std::wstring MainWindow::Caption() const { return CaptionOf(ActionButton()); }

std::optional<std::wstring> MainWindow::LogText() const { return ControlText(LogPanel()); }

std::optional<std::vector<std::wstring>> MainWindow::LogLines() const {
  const std::optional<std::wstring> text = LogText();
  if (!text) return std::nullopt;
  return tk::SplitLines(*text);
}

bool MainWindow::PostClick() {
  if (!MayPress()) return false;
  PostMessageW(ActionButton(), BM_CLICK, 0, 0);
  return true;
}

PressOutcome MainWindow::Press(milliseconds limit, const std::function<void(const Dialog&)>& on_dialog) {
  PressOutcome outcome;
  if (!MayPress()) {
    outcome.refused = true;
    return outcome;
  }
  // Sent with a completion callback: the callback comes once the click's
  // handler has returned, which is exactly the end of the step.
  bool handled = false;
  SendMessageCallbackW(ActionButton(), BM_CLICK, 0, 0, ClickHandled, reinterpret_cast<ULONG_PTR>(&handled));
  auto stretch_start = Clock::now();
  for (;;) {
    PumpOwnQueue();
    if (handled) {
      outcome.busy.push_back(Since(stretch_start));
      outcome.settled = true;
      return outcome;
    }
    if (HWND window = FindDialog()) {
      outcome.busy.push_back(Since(stretch_start));
      const std::optional<Dialog> dialog = ReadDialog(window);
      if (!dialog) return outcome;
      if (on_dialog) on_dialog(*dialog);
      outcome.dialogs.push_back(*dialog);
      if (!AnswerDialog(window, kDialogCloseLimit)) return outcome;
      stretch_start = Clock::now();
      continue;
    }
    if (Since(stretch_start) > limit) {
      outcome.busy.push_back(Since(stretch_start));
      return outcome;
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(kPollInterval.count()), QS_ALLINPUT);
  }
}

HWND MainWindow::FindDialog() const {
  // Dialog windows only: the application window beside the main window
  // carries the application title, as the default error report does.
  return FindTopLevel(process_id_, [this](HWND window) {
    return window != main_ && IsClass(window, L"#32770") &&
           DialogKindOfTitle(CaptionOf(window)).has_value();
  });
}

std::optional<Dialog> MainWindow::ReadDialog(HWND window) const {
  if (!WaitUntil(kDialogShowLimit, [window] { return !IsWindow(window) || IsWindowVisible(window); }))
    return std::nullopt;
  const std::optional<DialogKind> kind = DialogKindOfTitle(CaptionOf(window));
  if (!IsWindow(window) || !kind) return std::nullopt;
  HWND text = GetDlgItem(window, kDialogTextId);
  if (!text)
    text = FirstChild(window, [](HWND child) { return IsClass(child, L"Static") && !CaptionOf(child).empty(); });
  return Dialog{*kind, text ? CaptionOf(text) : std::wstring()};
}

bool MainWindow::AnswerDialog(HWND dialog, milliseconds limit) {
  HWND ok = GetDlgItem(dialog, IDOK);
  if (!ok) ok = FirstChild(dialog, IsPushButton);
  if (ok)
    PostMessageW(ok, BM_CLICK, 0, 0);
  else
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  // Gone, not just hidden: the dialog's owner goes on only once it is
  // destroyed, so a wait timed from here is the program's own.
  return WaitUntil(limit, [dialog] { return !IsWindow(dialog); });
}

std::optional<Dialog> MainWindow::Answer(milliseconds limit) {
  HWND window = nullptr;
  if (!WaitUntil(limit, [&] { return (window = FindDialog()) != nullptr; })) return std::nullopt;
  std::optional<Dialog> dialog = ReadDialog(window);
  if (dialog && !AnswerDialog(window, kDialogCloseLimit)) return std::nullopt;
  return dialog;
}

void MainWindow::Close() { PostMessageW(main_, WM_CLOSE, 0, 0); }

}  // namespace zv::uidrive
