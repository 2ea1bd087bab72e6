/*
 * Creates each control's child window and tags it with a window property pointing back to its
 * Control, so FromHandle can find the object from a handle. A parent's window procedure calls
 * ReflectToControl, which finds the sending control that way and hands it WM_COMMAND, WM_NOTIFY or
 * a colour request. A window that Subclass hooks sends its messages to OnSubclassMessage first,
 * and to the window's own procedure when that returns false.
 */
#include "control.h"

#include <commctrl.h>

#include <stdexcept>

#include "application.h"
#include "text.h"
#include "win.h"

namespace zv::tk {
namespace {

constexpr wchar_t kControlProperty[] = L"zv.tk.Control";
constexpr UINT_PTR kSubclassId = 0x5A56;  // one subclass per window from here

}  // namespace

// The subclass procedure: a trampoline into the control that installed it.
struct ControlSubclass {
  // data is the Control pointer that Subclass registered with this window.
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                               UINT_PTR, DWORD_PTR data) {
    auto* control = reinterpret_cast<Control*>(data);
    // The subclass removes itself before the final default handling, so no message after this one
    // reaches the control; OnSubclassMessage never sees WM_NCDESTROY.
    if (message == WM_NCDESTROY) {
      RemoveWindowSubclass(window, &ControlSubclass::Proc, kSubclassId);
      return DefSubclassProc(window, message, wParam, lParam);
    }
    // An exception from the handler goes to the error report and the message returns 0.
    return Guarded(0, [&]() -> LRESULT {
      LRESULT result = 0;
      if (control->OnSubclassMessage(window, message, wParam, lParam, result)) return result;
      return DefSubclassProc(window, message, wParam, lParam);
    });
  }
};

Control::Control(const ControlArgs& args, const wchar_t* windowClass, DWORD style,
                 DWORD exStyle)
    : text_color_(args.textColor), id_(args.id), tag_(args.tag) {
  style |= WS_CHILD | WS_VISIBLE;
  // Dialog navigation in the application's message loop stops only at windows with WS_TABSTOP.
  if (args.tabStop) style |= WS_TABSTOP;
  const RECT& r = args.bounds;
  // Width and height come from the bounds, e.g. left 10 and right 110 give 100. The id is also the
  // child identifier that WM_COMMAND carries in its low word, which ReflectToControl compares.
  handle_ = CreateWindowExW(exStyle, windowClass, AnsiToWide(args.text).c_str(), style, r.left,
                            r.top, r.right - r.left, r.bottom - r.top, args.parent,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(args.id)),
                            GetModuleHandleW(nullptr), nullptr);
  if (!handle_) throw std::runtime_error("A control could not be created");
  // The property is set only after creation, so messages sent during CreateWindowExW find no
  // control.
  SetPropW(handle_, kControlProperty, this);
  if (args.font) SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(args.font), FALSE);
}

Control::~Control() {
  if (IsWindow(handle_)) {
    // Removed first, so messages sent during DestroyWindow no longer reach this object.
    RemovePropW(handle_, kControlProperty);
    DestroyWindow(handle_);
  }
}

void Control::Subclass(HWND window) {
  SetWindowSubclass(window, &ControlSubclass::Proc, kSubclassId,
                    reinterpret_cast<DWORD_PTR>(this));
}

LRESULT Control::CallOriginal(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefSubclassProc(window, message, wParam, lParam);
}

Control* Control::FromHandle(HWND window) {
  return window ? static_cast<Control*>(GetPropW(window, kControlProperty)) : nullptr;
}

std::string Control::Text() const {
  return WideToAnsi(WindowText(handle_));
}

void Control::SetText(std::string_view text) {
  SetWindowTextW(handle_, AnsiToWide(text).c_str());
}

void Control::SetFocus() { ::SetFocus(handle_); }

HBRUSH Control::OnCtlColor(UINT message, HDC dc) {
  // Returning nullptr makes ReflectToControl return false, leaving the colours to the parent's
  // default handling.
  if (text_color_ == kDefaultColour) return nullptr;
  // A brush must come back with the colour: the default handling would set
  // the system's text colour again.
  const int background = message == WM_CTLCOLOREDIT ? COLOR_WINDOW : COLOR_BTNFACE;
  SetTextColor(dc, text_color_);
  SetBkColor(dc, GetSysColor(background));
  return GetSysColorBrush(background);
}

bool ReflectToControl(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (message) {
    case WM_COMMAND: {
      // The dialog manager sends IDOK and IDCANCEL for Enter and Esc with the
      // focused control as sender; only a control's own identifier counts.
      Control* control = Control::FromHandle(reinterpret_cast<HWND>(lParam));
      if (!control || control->Id() != LOWORD(wParam)) return false;
      control->OnCommand(HIWORD(wParam));
      result = 0;
      return true;
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      Control* control = Control::FromHandle(header->hwndFrom);
      if (!control) return false;
      result = control->OnNotify(*header);
      return true;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      Control* control = Control::FromHandle(reinterpret_cast<HWND>(lParam));
      if (!control) return false;
      HBRUSH brush = control->OnCtlColor(message, reinterpret_cast<HDC>(wParam));
      if (!brush) return false;
      result = reinterpret_cast<LRESULT>(brush);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace zv::tk
