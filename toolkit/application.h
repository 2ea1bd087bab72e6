// The application object: COM for the GUI thread, the application window
// that carries the title on the taskbar and owns the forms, the message loop
// with dialog navigation, the request to end, the thread kept answering
// while it waits, and the default error report that every Windows callback
// hands its escaped exceptions to.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::tk {

class Form;

// The window procedure of an object that owns its window (below).
template <class Owner>
LRESULT CALLBACK OwnedWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The default error report's text: the message with a full stop appended when
// it is not empty and its last character sorts after ".".
std::string ErrorReportText(std::string_view message);

class Application {
 public:
  // Initialises COM as a single-threaded apartment and makes the process
  // DPI-aware, both before any window exists, then opens the application
  // window.
  Application();
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The one live application object, or nullptr.
  static Application* Instance();

  // The application's name: its taskbar button, Alt+Tab and the default
  // error report show it; a form's caption is its own.
  void SetTitle(std::string title);
  const std::string& Title() const { return title_; }
  // The application window: a window of no size that owns every form, so the
  // taskbar button is the application's and not a form's.
  HWND Handle() const { return handle_; }

  // Shows the main form and dispatches messages until Terminate or the main
  // form's end. Returns the process exit status.
  int Run(Form& mainForm);
  // Handles every message waiting now, through the same path as Run. Returns
  // false once the application has been told to end.
  bool ProcessMessages();
  // The loop stops at its next turn.
  void Terminate();

  // For a call that blocks the GUI thread: paints what needs painting and
  // answers the messages that other threads and programs send (the system
  // asking whether the window still responds among them), so the window is
  // never deemed hung. Input stays queued for after the call, and a click,
  // command or close sent meanwhile is put back in the queue with it.
  static void KeepAlive() noexcept;
  // True while KeepAlive runs: what arrives then must not start a handler.
  static bool KeepingAlive();

  // Minimises the application as a whole: its forms hide and its taskbar
  // button shows it minimised, until the button restores them.
  void Minimise();

 private:
  template <class Owner>
  friend LRESULT CALLBACK OwnedWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void Dispatch(MSG& msg);
  void Restore();

  HWND handle_ = nullptr;
  HWND main_form_ = nullptr;
  std::vector<HWND> hidden_forms_;  // by Minimise, for Restore
  std::string title_;
  bool com_initialised_ = false;
  bool terminated_ = false;
};

// Shows the exception being handled in the default error report. Never
// throws: its callers are the catch blocks at the Windows callback boundary.
void ReportCurrentException() noexcept;
// The report itself: a system message box titled with the application title,
// the stop icon and OK. The message is the one the exception carried.
void ShowErrorReport(std::string_view message) noexcept;

// Tests see the default error report's text here instead of a message box.
// Returns the hook it replaces; an empty hook restores the message box.
using ErrorReportHook = std::function<void(const std::string& text)>;
ErrorReportHook SetErrorReportHook(ErrorReportHook hook);

// The application-wide cursor: crHourGlass shows the wait cursor over every
// window of the toolkit, crDefault gives each control its own cursor back.
inline constexpr int crDefault = 0;
inline constexpr int crHourGlass = -11;

class Screen {
 public:
  static int Cursor();
  static void SetCursor(int cursor);
  // For window procedures: answers WM_SETCURSOR while a screen-wide cursor is
  // set, and returns false when the window should choose its own.
  static bool ApplyCursor();
};

// Runs a Windows callback's body; an exception goes to the default error
// report and the callback returns the given result instead.
template <class Body>
LRESULT Guarded(LRESULT onError, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    ReportCurrentException();
    return onError;
  }
}

// The window procedure of an object that owns its window, the application
// or a form: the object comes as the create parameter of WM_NCCREATE, is
// kept in the window's user data and has its handle set before it handles a
// message. Its OnMessage clears the user data at WM_NCDESTROY; a message
// that arrives with none goes to the system's default.
template <class Owner>
LRESULT CALLBACK OwnedWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    static_cast<Owner*>(create->lpCreateParams)->handle_ = window;
  }
  auto* owner = reinterpret_cast<Owner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!owner) return DefWindowProcW(window, message, wParam, lParam);
  return Guarded(0, [&] { return owner->OnMessage(message, wParam, lParam); });
}

}  // namespace zv::tk
