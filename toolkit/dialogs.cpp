/*
 * Shows a modal message box built at run time: an in-memory dialog template with only a title and
 * a font, whose icon, owner-drawn message and OK button are created and sized when the dialog
 * initialises. MessageDlg hands the kind and text to the dialog procedure through a DialogRequest
 * on its own stack. That stays valid because DialogBoxIndirectParamW returns only after the dialog
 * ends. LayOut measures the wrapped text in the dialog's font, places the children around it and
 * centres the window; DrawMessage then paints the text with the same format flags. A hook set
 * through SetMessageDialogHook replaces the whole dialog.
 */
#include "dialogs.h"

#include <windows.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "application.h"
#include "text.h"
#include "win.h"

namespace zv::tk {
namespace {

// While this is set, every MessageDlg call goes to it and no window is made; an empty hook means
// the real dialog.
MessageDialogHook g_messageDialogHook;

// Reaches DialogProc as the WM_INITDIALOG parameter; it lives on MessageDlg's stack for the whole
// modal loop.
struct DialogRequest {
  DialogKind kind;
  std::wstring text;
};

// Sizes in pixels at 96 pixels per inch.
constexpr int kMargin = 14;
constexpr int kIconGap = 12;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 25;

// A dialog template without items: the children are made in WM_INITDIALOG,
// where the text can be measured in the dialog's own font.
std::vector<WORD> EmptyTemplate(std::wstring_view title) {
  // The fixed header as zeroed WORDs, so position, size, extended style and item count start at 0;
  // the variable-length fields are appended after it.
  std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
  auto* header = reinterpret_cast<DLGTEMPLATE*>(words.data());
  header->style = DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;
  header->cdit = 0;
  words.push_back(0);  // no menu
  words.push_back(0);  // the standard dialog class
  // The title goes in WORD by WORD with no terminator of its own, so the 0 pushed next ends it.
  words.insert(words.end(), title.begin(), title.end());
  words.push_back(0);
  words.push_back(8);  // point size
  constexpr std::wstring_view face = L"MS Shell Dlg";
  words.insert(words.end(), face.begin(), face.end());
  words.push_back(0);
  return words;
}

HWND CreateChild(HWND dialog, const wchar_t* windowClass, const wchar_t* text, DWORD style,
                 int id, RECT bounds) {
  HWND child = CreateWindowExW(0, windowClass, text, WS_CHILD | WS_VISIBLE | style, bounds.left,
                               bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
                               dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               GetModuleHandleW(nullptr), nullptr);
  // A child made with CreateWindowExW does not take the dialog's font by itself; setting it keeps
  // the children in the font the text was measured in.
  SendMessageW(child, WM_SETFONT, SendMessageW(dialog, WM_GETFONT, 0, 0), FALSE);
  return child;
}

// The message is measured and drawn with these same flags, by the dialog
// itself: a text measured one way and drawn another may lose its last line.
constexpr UINT kTextFormat = DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX;

// The text's size when wrapped at half the screen width.
SIZE MeasureText(HWND dialog, const std::wstring& text) {
  // Only the width limits the text; with DT_CALCRECT, DrawTextW draws nothing and sets the
  // rectangle to the size of the text wrapped at that width.
  RECT bounds{0, 0, GetSystemMetrics(SM_CXSCREEN) / 2, 0};
  HDC dc = GetDC(dialog);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &bounds, kTextFormat | DT_CALCRECT);
  SelectObject(dc, old);
  ReleaseDC(dialog, dc);
  return SIZE{bounds.right - bounds.left, bounds.bottom - bounds.top};
}

// The message in the dialog's font and in the colours the dialog (or its
// skin) gives static text.
void DrawMessage(HWND dialog, const DRAWITEMSTRUCT& item) {
  const std::wstring text = WindowText(item.hwndItem);
  HDC dc = item.hDC;
  // The reply to WM_CTLCOLORSTATIC may also set the DC's text colour; a null brush falls back to
  // the button-face colour.
  const auto brush = reinterpret_cast<HBRUSH>(
      SendMessageW(dialog, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                   reinterpret_cast<LPARAM>(item.hwndItem)));
  RECT bounds = item.rcItem;
  FillRect(dc, &bounds, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
  SetBkMode(dc, TRANSPARENT);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &bounds, kTextFormat);
  SelectObject(dc, old);
}

// At 96 dpi with a 32-pixel icon and a 200×16 text: body 32, text at x = 14+32+12 = 58, y =
// 14+(32−16)/2 = 22, client width max(58+200+14, 80+28) = 272, button top 14+32+14 = 60, client
// height 60+25+14 = 99.
void LayOut(HWND dialog, const DialogRequest& request) {
  const int dpi = DisplayDpi();
  auto scale = [dpi](int pixels) { return MulDiv(pixels, dpi, 96); };
  const int margin = scale(kMargin);
  const int iconSize = GetSystemMetrics(SM_CXICON);
  const SIZE text = MeasureText(dialog, request.text);
  // The taller of text and icon sets the body height, and the text is centred against it.
  const int bodyHeight = std::max(static_cast<int>(text.cy), iconSize);
  const int textLeft = margin + iconSize + scale(kIconGap);
  const int textTop = margin + (bodyHeight - static_cast<int>(text.cy)) / 2;
  const int buttonWidth = scale(kButtonWidth), buttonHeight = scale(kButtonHeight);
  const int clientWidth =
      std::max(textLeft + static_cast<int>(text.cx) + margin, buttonWidth + 2 * margin);
  const int buttonTop = margin + bodyHeight + margin;
  const int clientHeight = buttonTop + buttonHeight + margin;

  HWND icon = CreateChild(dialog, L"STATIC", nullptr, SS_ICON, -1,
                          RECT{margin, margin, margin + iconSize, margin + iconSize});
  // Error gets the hand icon; any other kind gets the asterisk icon.
  const wchar_t* iconName = request.kind == DialogKind::Error ? IDI_HAND : IDI_ASTERISK;
  SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, iconName)), 0);
  // Owner-drawn so it is painted through WM_DRAWITEM with the same format it was measured with;
  // its window text still holds the message.
  CreateChild(dialog, L"STATIC", request.text.c_str(), SS_OWNERDRAW, kDialogTextId,
              RECT{textLeft, textTop, textLeft + text.cx, textTop + text.cy});
  const int buttonLeft = (clientWidth - buttonWidth) / 2;
  HWND ok = CreateChild(dialog, L"BUTTON", L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, IDOK,
                        RECT{buttonLeft, buttonTop, buttonLeft + buttonWidth,
                             buttonTop + buttonHeight});

  RECT frame{0, 0, clientWidth, clientHeight};
  // Adds the caption and borders of the dialog's actual styles, turning the client size into the
  // outer size that replaces the template's zero size.
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE)));
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  SetWindowPos(dialog, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
               (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height,
               SWP_NOZORDER | SWP_NOACTIVATE);
  // With the focus on the default button, Enter presses it.
  SetFocus(ok);
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  return Guarded(FALSE, [&]() -> INT_PTR {
    switch (message) {
      case WM_INITDIALOG:
        LayOut(dialog, *reinterpret_cast<const DialogRequest*>(lParam));
        return FALSE;  // the focus is set already
      case WM_DRAWITEM: {
        const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        // Only the message is owner-drawn; any other item is left to default handling.
        if (item.CtlType != ODT_STATIC) return FALSE;
        DrawMessage(dialog, item);
        return TRUE;
      }
      case WM_COMMAND:
        // OK is both the default and the cancel button; how the dialog was
        // closed is not asked.
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(dialog, IDOK);
        return TRUE;
      case WM_SETCURSOR:
        // When no cursor of the screen's own applies, FALSE lets default handling set the cursor.
        if (!Screen::ApplyCursor()) return FALSE;
        // A dialog procedure gives its real result through DWLP_MSGRESULT; TRUE stops further
        // cursor setting.
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, TRUE);
        return TRUE;
      default:
        return FALSE;
    }
  });
}

}  // namespace

std::string_view DialogTitle(DialogKind kind) {
  // Any kind other than Error gets the information title.
  return kind == DialogKind::Error ? "Error" : "Information";
}

void MessageDlg(DialogKind kind, std::string_view text) {
  if (g_messageDialogHook) {
    // The hook gets its own copy of the text and no window is made.
    g_messageDialogHook(kind, std::string(text));
    return;
  }
  const DialogRequest request{kind, AnsiToWide(text)};
  const std::vector<WORD> dialogTemplate = EmptyTemplate(AnsiToWide(DialogTitle(kind)));
  // Owned by the active window; the result is not read, since OK is the only way out.
  DialogBoxIndirectParamW(GetModuleHandleW(nullptr),
                          reinterpret_cast<const DLGTEMPLATE*>(dialogTemplate.data()),
                          GetActiveWindow(), &DialogProc, reinterpret_cast<LPARAM>(&request));
}

MessageDialogHook SetMessageDialogHook(MessageDialogHook hook) {
  // Returns the previous hook so that a test can put it back when it ends.
  return std::exchange(g_messageDialogHook, std::move(hook));
}

}  // namespace zv::tk
