#include "application.h"

#include <objbase.h>

#include <exception>
#include <stdexcept>
#include <utility>

#include "form.h"
#include "text.h"

namespace zv::tk {
namespace {

constexpr wchar_t kApplicationClass[] = L"ZvTkApplication";
// WM_PAINT is answered by validating; a window that fails to must not hold
// a wait in the paint loop.
constexpr int kMostPaintsPerKeepAlive = 64;

Application* g_application = nullptr;
ErrorReportHook g_errorReportHook;
int g_screenCursor = crDefault;
int g_keepingAlive = 0;

// The program's own icon, as the file shows it: its first icon resource, in
// the size asked for.
HICON ProgramIcon(int size) {
  struct First {
    bool found = false;
    std::wstring name;  // a named resource's name lives only during the enumeration
    WORD id = 0;
  } first;
  EnumResourceNamesW(
      GetModuleHandleW(nullptr), MAKEINTRESOURCEW(14),  // RT_GROUP_ICON
      [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR data) -> BOOL {
        auto& first = *reinterpret_cast<First*>(data);
        first.found = true;
        if (IS_INTRESOURCE(name)) {
          first.id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
        } else {
          first.name = name;
        }
        return FALSE;
      },
      reinterpret_cast<LONG_PTR>(&first));
  if (!first.found) return nullptr;
  const wchar_t* resource = first.name.empty() ? MAKEINTRESOURCEW(first.id) : first.name.c_str();
  return static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), resource, IMAGE_ICON, size, size, LR_SHARED));
}

void RegisterApplicationClass(WNDPROC procedure) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (GetClassInfoExW(GetModuleHandleW(nullptr), kApplicationClass, &existing)) return;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hIcon = ProgramIcon(GetSystemMetrics(SM_CXICON));
  windowClass.lpszClassName = kApplicationClass;
  if (!RegisterClassExW(&windowClass)) {
    throw std::runtime_error("The application window class could not be registered");
  }
}

// The window to activate in the application's place: the form last active,
// or the dialog that keeps it disabled.
HWND ActivePopupOf(HWND owner) {
  HWND target = GetLastActivePopup(owner);
  for (int depth = 0; target && !IsWindowEnabled(target) && depth < 8; ++depth) {
    HWND next = GetLastActivePopup(target);
    if (next == target) break;
    target = next;
  }
  return target != owner && IsWindowVisible(target) && IsWindowEnabled(target) ? target : nullptr;
}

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
  com_initialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  SetProcessDPIAware();
  g_application = this;
  try {
    RegisterApplicationClass(&OwnedWindowProc<Application>);
    // No size, so nothing of it shows but its taskbar button; visible, so
    // that the button is there from the start, before any form.
    handle_ = CreateWindowExW(0, kApplicationClass, L"",
                              WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, 0, 0,
                              nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!handle_) throw std::runtime_error("The application window could not be created");
    // The taskbar asks the window for its icons before it looks at its class.
    for (const auto& [which, metric] : {std::pair{ICON_BIG, SM_CXICON}, {ICON_SMALL, SM_CXSMICON}}) {
      if (HICON icon = ProgramIcon(GetSystemMetrics(metric))) {
        SendMessageW(handle_, WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
      }
    }
    ShowWindow(handle_, SW_SHOWNOACTIVATE);
  } catch (...) {
    g_application = nullptr;
    if (com_initialised_) CoUninitialize();
    throw;
  }
}

Application::~Application() {
  if (IsWindow(handle_)) DestroyWindow(handle_);
  if (g_application == this) g_application = nullptr;
  if (com_initialised_) CoUninitialize();
}

void Application::SetTitle(std::string title) {
  title_ = std::move(title);
  SetWindowTextW(handle_, AnsiToWide(title_).c_str());
}

Application* Application::Instance() { return g_application; }

int Application::Run(Form& mainForm) {
  terminated_ = false;
  main_form_ = mainForm.Handle();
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

void Application::KeepAlive() noexcept {
  if (g_keepingAlive > 0) return;
  ++g_keepingAlive;
  MSG msg;
  // Any look at the queue answers what was sent to the thread's windows
  // and tells the system the thread still reads its queue.
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  for (int paints = 0; paints < kMostPaintsPerKeepAlive &&
                       PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE | PM_QS_PAINT);
       ++paints) {
    DispatchMessageW(&msg);
  }
  --g_keepingAlive;
}

bool Application::KeepingAlive() { return g_keepingAlive > 0; }

void Application::Minimise() {
  // The forms hide with the application and come back with it, the one
  // that was active active again.
  hidden_forms_.clear();
  for (HWND window = GetWindow(GetDesktopWindow(), GW_CHILD); window;
       window = GetWindow(window, GW_HWNDNEXT)) {
    if (GetWindow(window, GW_OWNER) == handle_ && IsWindowVisible(window)) {
      hidden_forms_.push_back(window);
    }
  }
  for (HWND form : hidden_forms_) ShowWindow(form, SW_HIDE);
  ShowWindow(handle_, SW_MINIMIZE);
}

void Application::Restore() {
  for (auto form = hidden_forms_.rbegin(); form != hidden_forms_.rend(); ++form) {
    if (IsWindow(*form)) ShowWindow(*form, SW_SHOW);
  }
  hidden_forms_.clear();
  if (HWND popup = ActivePopupOf(handle_)) SetActiveWindow(popup);
}

LRESULT Application::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ACTIVATE:
      // The taskbar button activates the application: the form gets it.
      if (LOWORD(wParam) != WA_INACTIVE && !IsIconic(handle_)) {
        if (HWND popup = ActivePopupOf(handle_)) {
          SetActiveWindow(popup);
          return 0;
        }
      }
      break;
    case WM_SYSCOMMAND:
      if (KeepingAlive()) {
        PostMessageW(handle_, message, wParam, lParam);
        return 0;
      }
      if ((wParam & 0xFFF0) == SC_MINIMIZE) {
        Minimise();
        return 0;
      }
      if ((wParam & 0xFFF0) == SC_RESTORE && IsIconic(handle_)) {
        DefWindowProcW(handle_, message, wParam, lParam);
        Restore();
        return 0;
      }
      break;
    case WM_CLOSE:
      // Closing the taskbar button closes the main form, as its own Close
      // button would.
      if (main_form_ && IsWindow(main_form_)) {
        PostMessageW(main_form_, WM_CLOSE, 0, 0);
      } else {
        Terminate();
      }
      return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrW(handle_, GWLP_USERDATA, 0);
      handle_ = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcW(handle_, message, wParam, lParam);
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
