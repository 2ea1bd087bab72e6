#include "toolkit/application.h"

#include <objbase.h>

#include <exception>
#include <utility>

#include "toolkit/form.h"
#include "toolkit/text.h"

namespace zv::tk {
namespace {

Application* g_application = nullptr;
ErrorReportHook g_errorReportHook;
int g_screenCursor = crDefault;

HWND ActiveWindowOfThread() {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (GetGUIThreadInfo(GetCurrentThreadId(), &info) && info.hwndActive) {
    return info.hwndActive;
  }
  return nullptr;
}

}  // namespace

std::string ErrorReportText(std::string_view message) {
  std::string text(message);
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') {
    text += '.';
  }
  return text;
}

Application::Application() {
  // Both must precede the first window: COM because the SDK component is a
  // single-threaded apartment object, DPI awareness because a window created
  // unaware stays so.
  comInitialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  SetProcessDPIAware();
  g_application = this;
}

Application::~Application() {
  if (g_application == this) g_application = nullptr;
  if (comInitialised_) CoUninitialize();
}

Application* Application::Instance() { return g_application; }

int Application::Run(Form& mainForm) {
  terminated_ = false;
  mainForm.Show();
  MSG msg;
  while (!terminated_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    Dispatch(msg);
  }
  terminated_ = true;
  return 0;
}

bool Application::ProcessMessages() {
  MSG msg;
  while (!terminated_ && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      terminated_ = true;
      break;
    }
    Dispatch(msg);
  }
  return !terminated_;
}

void Application::Terminate() {
  if (!terminated_) PostQuitMessage(0);
  terminated_ = true;
}

void Application::Dispatch(MSG& msg) {
  // Tab, Shift+Tab and the arrow keys move between controls as in a dialog.
  if (HWND root = GetAncestor(msg.hwnd, GA_ROOT); root && IsDialogMessageW(root, &msg)) {
    return;
  }
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

void ReportCurrentException() noexcept {
  try {
    throw;
  } catch (const std::exception& error) {
    ShowErrorReport(Utf8ToAnsi(error.what()));
  } catch (...) {
    ShowErrorReport("Unknown exception");
  }
}

void ShowErrorReport(std::string_view message) noexcept {
  try {
    const std::string text = ErrorReportText(message);
    if (g_errorReportHook) {
      g_errorReportHook(text);
      return;
    }
    const std::string title = g_application ? g_application->Title() : std::string();
    MessageBoxW(ActiveWindowOfThread(), AnsiToWide(text).c_str(), AnsiToWide(title).c_str(),
                MB_OK | MB_ICONSTOP);
  } catch (...) {
    // Out of memory while reporting: nothing sensible is left to show.
  }
}

ErrorReportHook SetErrorReportHook(ErrorReportHook hook) {
  return std::exchange(g_errorReportHook, std::move(hook));
}

int Screen::Cursor() { return g_screenCursor; }

void Screen::SetCursor(int cursor) {
  g_screenCursor = cursor;
  if (ApplyCursor()) return;
  // Back to the controls' own cursors: let the window under the mouse choose
  // again now rather than at the next mouse move.
  POINT at;
  if (!GetCursorPos(&at)) return;
  HWND under = WindowFromPoint(at);
  if (under && GetWindowThreadProcessId(under, nullptr) == GetCurrentThreadId()) {
    const LRESULT hit = SendMessageW(under, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y));
    SendMessageW(under, WM_SETCURSOR, reinterpret_cast<WPARAM>(under),
                 MAKELPARAM(static_cast<WORD>(hit), WM_MOUSEMOVE));
  }
}

bool Screen::ApplyCursor() {
  if (g_screenCursor != crHourGlass) return false;
  ::SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  return true;
}

}  // namespace zv::tk
