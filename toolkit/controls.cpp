#include "controls.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "text/ipv4.h"
#include "text/shown_text.h"
#include "text.h"
#include "win.h"

namespace zv::tk {
namespace {

// A line is one line whatever it holds: the edit control would break it at a
// CR or LF and end it at a NUL (it takes C strings), so those show as the
// mark that stands for what cannot be shown.
std::wstring OneLine(std::wstring text) {
  for (wchar_t& c : text) {
    if (c == L'\0' || c == L'\r' || c == L'\n') c = static_cast<wchar_t>(kHiddenMark);
  }
  return text;
}

SIZE TextExtent(HWND window, HFONT font, const std::wstring& text) {
  HDC dc = GetDC(window);
  HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  return size;
}

const wchar_t* IpAddressClass() {
  static const bool registered = [] {
    INITCOMMONCONTROLSEX init{sizeof init, ICC_INTERNET_CLASSES};
    return InitCommonControlsEx(&init) != FALSE;
  }();
  (void)registered;
  return WC_IPADDRESSW;
}

}  // namespace

Label::Label(const ControlArgs& args) : Control(args, L"STATIC", SS_LEFT | SS_NOPREFIX, 0) {
  const SIZE size = TextExtent(Handle(), args.font, AnsiToWide(args.text));
  SetWindowPos(Handle(), nullptr, 0, 0, size.cx, size.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

Button::Button(const ControlArgs& args) : Control(args, L"BUTTON", BS_PUSHBUTTON, 0) {}

void Button::Click() {
  if (OnClick) OnClick();
}

void Button::OnCommand(WORD code) {
  if (code == BN_CLICKED) Click();
}

RadioButton::RadioButton(const Args& args)
    : Control(args, L"BUTTON", BS_AUTORADIOBUTTON | WS_GROUP, 0) {
  SetChecked(args.checked);
}

bool RadioButton::Checked() const {
  return SendMessageW(Handle(), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void RadioButton::SetChecked(bool checked) {
  SendMessageW(Handle(), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

Memo::Memo(const ControlArgs& args)
    : Control(args, L"EDIT", ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL,
              WS_EX_CLIENTEDGE) {
  // A plain edit control stops taking text at about 30,000 characters, and
  // the log would silently lose its latest lines.
  SendMessageW(Handle(), EM_SETLIMITTEXT, 0x7FFFFFFE, 0);
  Subclass(Handle());
}

bool Memo::OnSubclassMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                             LRESULT& result) {
  if (message != WM_GETDLGCODE) return false;
  result = CallOriginal(window, message, wParam, lParam);
  // A multi-line edit wants every key; Tab and Esc should still move on or go
  // to the window, as everywhere else in it.
  const auto* key = reinterpret_cast<const MSG*>(lParam);
  if (key && (key->message == WM_KEYDOWN || key->message == WM_CHAR) &&
      (key->wParam == VK_TAB || key->wParam == VK_ESCAPE)) {
    result &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS | DLGC_WANTTAB);
  }
  return true;
}

void MemoLines::Add(std::string_view line) {
  HWND memo = memo_.Handle();
  // Only the end of the text is looked at and only the new line goes in:
  // the cost of a line does not grow with the log.
  const auto end = static_cast<WPARAM>(GetWindowTextLengthW(memo));
  // A last line typed without a line break stays as it is: the new line goes
  // below it. The line the end lies on is empty only after a line break.
  const auto lastLine = SendMessageW(memo, EM_LINEFROMCHAR, end, 0);
  const auto lastLineStart = static_cast<WPARAM>(SendMessageW(memo, EM_LINEINDEX, lastLine, 0));
  std::wstring addition = lastLineStart == end ? L"" : L"\r\n";
  addition += OneLine(AnsiToWide(line));
  addition += L"\r\n";
  SendMessageW(memo, EM_SETSEL, end, static_cast<LPARAM>(end));
  SendMessageW(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(addition.c_str()));
  SendMessageW(memo, EM_SCROLLCARET, 0, 0);
}

void MemoLines::Clear() { SetWindowTextW(memo_.Handle(), L""); }

std::size_t MemoLines::Count() const { return SplitLines(WindowText(memo_.Handle())).size(); }

std::string MemoLines::operator[](std::size_t index) const {
  const std::vector<std::wstring> lines = SplitLines(WindowText(memo_.Handle()));
  if (index >= lines.size()) throw std::out_of_range("No such line in the memo");
  return WideToAnsi(lines[index]);
}

IpAddressField::IpAddressField(const ControlArgs& args)
    : Control([&] {
                ControlArgs field = args;
                field.text.clear();  // the address goes in through SetText
                return field;
              }(),
              IpAddressClass(), 0, 0) {
  std::vector<HWND> parts;
  EnumChildWindows(
      Handle(),
      [](HWND child, LPARAM found) {
        reinterpret_cast<std::vector<HWND>*>(found)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&parts));
  if (parts.size() != 4) throw std::runtime_error("The IP address control has no four parts");
  std::sort(parts.begin(), parts.end(), [](HWND a, HWND b) {
    RECT ra, rb;
    GetWindowRect(a, &ra);
    GetWindowRect(b, &rb);
    return ra.left < rb.left;
  });
  std::copy(parts.begin(), parts.end(), parts_);
  for (HWND part : parts_) {
    if (args.font) SendMessageW(part, WM_SETFONT, reinterpret_cast<WPARAM>(args.font), FALSE);
    // Three digits only just fill a part at the design's width; with the
    // edit's default margins a focused "192" scrolls its first digit away.
    SendMessageW(part, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(0, 0));
    Subclass(part);
  }
  Subclass(Handle());
  SetText(args.text);
}

std::string IpAddressField::Text() const {
  DWORD address = 0;
  if (SendMessageW(Handle(), IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address)) == 0) {
    return {};
  }
  // The control keeps the first part in the high byte, as Ipv4Number does.
  return zv::text::FormatIpv4(static_cast<std::uint32_t>(address));
}

void IpAddressField::SetText(std::string_view text) {
  if (text.empty()) {
    SendMessageW(Handle(), IPM_CLEARADDRESS, 0, 0);
    return;
  }
  // The one dotted form (no leading zeros, no shortened forms); the field's
  // own rules on top are those of its four parts: empty means all blank.
  const std::optional<zv::text::Ipv4Octets> part = zv::text::ParseDottedIpv4(text);
  if (!part) {
    throw std::invalid_argument("Not an IPv4 address: " + std::string(text));
  }
  SendMessageW(Handle(), IPM_SETADDRESS, 0,
               static_cast<LPARAM>(MAKEIPADDRESS((*part)[0], (*part)[1], (*part)[2], (*part)[3])));
}

int IpAddressField::PartIndex(HWND window) const {
  for (int i = 0; i < 4; ++i) {
    if (parts_[i] == window) return i;
  }
  return -1;
}

HBRUSH IpAddressField::OnCtlColor(UINT, HDC dc) {
  // The field's background is the window colour whatever colour its text has.
  if (text_color_ != kDefaultColour) SetTextColor(dc, text_color_);
  SetBkColor(dc, GetSysColor(COLOR_WINDOW));
  return GetSysColorBrush(COLOR_WINDOW);
}

bool IpAddressField::OnSubclassMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                       LRESULT& result) {
  if (window == Handle()) return OnFieldMessage(message, wParam, lParam, result);
  const int part = PartIndex(window);
  return part >= 0 && OnPartMessage(part, message, wParam, lParam, result);
}

bool IpAddressField::OnFieldMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                    LRESULT& result) {
  switch (message) {
    case WM_SETFOCUS:
      // Coming in backwards (Shift+Tab) lands on the last part.
      if (PartIndex(reinterpret_cast<HWND>(wParam)) >= 0) return false;
      FocusPart(GetKeyState(VK_SHIFT) < 0 ? 3 : 0);
      result = 0;
      return true;
    case WM_CTLCOLOREDIT:
      result = reinterpret_cast<LRESULT>(OnCtlColor(message, reinterpret_cast<HDC>(wParam)));
      return true;
    default:
      (void)lParam;
      return false;
  }
}

bool IpAddressField::OnPartMessage(int part, UINT message, WPARAM wParam, LPARAM lParam,
                                   LRESULT& result) {
  switch (message) {
    case WM_GETDLGCODE:
      // Tab is ours: it steps between the parts before it leaves the field.
      result = CallOriginal(parts_[part], message, wParam, lParam) | DLGC_WANTTAB;
      return true;
    case WM_KEYDOWN:
      if (wParam != VK_TAB) return false;
      {
        const bool backward = GetKeyState(VK_SHIFT) < 0;
        const int next = part + (backward ? -1 : 1);
        if (next >= 0 && next < 4) {
          FocusPart(next);
        } else {
          StepOut(backward);
        }
      }
      result = 0;
      return true;
    case WM_CHAR:
      if (wParam != L'\t') return false;
      result = 0;  // already handled as a key; an edit would only beep at it
      return true;
    case WM_KILLFOCUS:
      result = CallOriginal(parts_[part], message, wParam, lParam);
      if (HWND next = reinterpret_cast<HWND>(wParam); next != Handle() && PartIndex(next) < 0) {
        FillEmptyParts();
      }
      return true;
    default:
      return false;
  }
}

void IpAddressField::FocusPart(int index) {
  ::SetFocus(parts_[index]);
  SendMessageW(parts_[index], EM_SETSEL, 0, -1);
}

void IpAddressField::StepOut(bool backward) {
  HWND target = GetNextDlgTabItem(GetParent(Handle()), Handle(), backward ? TRUE : FALSE);
  if (!target || target == Handle()) {
    FocusPart(backward ? 3 : 0);
    return;
  }
  // As the dialog manager does when it moves the focus into an edit.
  if (SendMessageW(target, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) {
    SendMessageW(target, EM_SETSEL, 0, -1);
  }
  ::SetFocus(target);
}

void IpAddressField::FillEmptyParts() {
  DWORD address = 0;
  const LRESULT filled =
      SendMessageW(Handle(), IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address));
  // Blank parts read as 0; writing the address back makes them show it.
  if (filled > 0 && filled < 4) {
    SendMessageW(Handle(), IPM_SETADDRESS, 0, static_cast<LPARAM>(address));
  }
}

}  // namespace zv::tk
