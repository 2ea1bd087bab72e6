/*
 * Gives the windows of one thread a skinned look. SkinData::Activate installs a creation hook that
 * subclasses each new window, and it also subclasses an existing window tree. Each subclassed
 * window carries a heap-allocated SkinnedWindow, passed as the subclass data and also stored as a
 * window property, so the window is found again and never subclassed twice. SkinProc routes
 * messages by kind: top-level windows get the face brush for their background and their children's
 * colours; buttons, radio buttons and address fields are painted whole through a memory bitmap;
 * framed edits get a flat frame. The settings and the two brushes are globals shared by every
 * skinned window; Activate sets them, and Deactivate clears them after it unhooks and unskins what
 * remains.
 */
#include "skin.h"

#include <commctrl.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "application.h"
#include "control.h"
#include "win.h"

namespace zv::tk {
namespace {

// The subclass is keyed by SkinProc together with this id, so SkinWindow, Unskin and the
// WM_NCDESTROY branch must all pass the same value.
constexpr UINT_PTR kSkinSubclassId = 0x534B;
// Window property that marks a skinned window and holds its SkinnedWindow; SkinWindow checks it
// before subclassing, and Unskin reads the state back from it.
constexpr wchar_t kSkinnedProperty[] = L"zv.tk.Skinned";

// What the skin does to a window depends on what kind of window it is.
enum class SkinKind { Window, PushButton, RadioButton, Edit, IpAddress };

// Per-window state owned by the subclass: allocated in SkinWindow and deleted either in Unskin or
// when the window receives WM_NCDESTROY.
struct SkinnedWindow {
  SkinKind kind;
  bool hot = false;  // the mouse is over it
};

// Null while no skin is active; SkinProc then passes every message straight on, so windows still
// subclassed look unskinned. It points into the active SkinData, which must outlive the
// activation.
const SkinSettings* g_settings = nullptr;
HHOOK g_hook = nullptr;
// Created in Activate from the face and panel colours and returned from the WM_CTLCOLOR replies,
// so they must live until Deactivate deletes them.
HBRUSH g_faceBrush = nullptr;
HBRUSH g_panelBrush = nullptr;

// Case-insensitive comparison; only the first 63 characters of the class name fit in the buffer.
bool ClassIs(HWND window, const wchar_t* name) {
  wchar_t windowClass[64] = {};
  GetClassNameW(window, windowClass, 64);
  return lstrcmpiW(windowClass, name) == 0;
}

// A window whose Control has the tag kUnskinnedTag keeps the system's look even while subclassed;
// a window with no Control is never excluded.
bool Excluded(HWND window) {
  const Control* control = Control::FromHandle(window);
  return control && control->Tag() == kUnskinnedTag;
}

// Writes kind only when it returns true. Top-level windows qualify if their class belongs to the
// executable or is the dialog class. Children qualify only as push or radio buttons, framed edits
// or address fields; other button types, such as check boxes and group boxes, and every other
// child class return false.
bool KindOf(HWND window, SkinKind& kind) {
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  if (!(style & WS_CHILD)) {
    // Forms of this program and the standard dialogs, the system's message
    // box among them; not the system's helper windows (tooltips, input
    // method windows), which paint in their own way.
    const auto classModule = reinterpret_cast<HMODULE>(GetClassLongPtrW(window, GCLP_HMODULE));
    if (classModule != GetModuleHandleW(nullptr) && !ClassIs(window, L"#32770")) return false;
    kind = SkinKind::Window;
    return true;
  }
  if (ClassIs(window, L"Button")) {
    // BS_TYPEMASK isolates the button type from the other style bits, so flags such as BS_FLAT do
    // not change the kind.
    const DWORD type = style & BS_TYPEMASK;
    if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
      kind = SkinKind::PushButton;
      return true;
    }
    if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
      kind = SkinKind::RadioButton;
      return true;
    }
    return false;
  }
  // Edits without a frame of their own, such as the parts of the address
  // field, take the look of what they are in.
  if (ClassIs(window, L"Edit") && ((exStyle & WS_EX_CLIENTEDGE) || (style & WS_BORDER))) {
    kind = SkinKind::Edit;
    return true;
  }
  if (ClassIs(window, WC_IPADDRESSW)) {
    kind = SkinKind::IpAddress;
    return true;
  }
  return false;
}

// Scales a 96-DPI size from the settings to the display; for example, a border width of 1 at 144
// DPI gives MulDiv(1, 144, 96) = 2, since 1.5 rounds up.
int Scaled(int pixels) { return MulDiv(pixels, DisplayDpi(), 96); }

// True for the window itself or any descendant, so an address field counts as focused while one of
// its inner edits holds the focus.
bool HasFocusWithin(HWND window) {
  HWND focus = GetFocus();
  return focus == window || IsChild(window, focus);
}

// Painting goes to a memory bitmap first so that nothing flickers.
class BufferedPaint {
 public:
  // The bitmap is clamped to at least 1x1, so a window with an empty client area still gets a
  // bitmap to select.
  BufferedPaint(HWND window, HDC target) : window_(window), target_(target) {
    GetClientRect(window, &bounds_);
    dc_ = CreateCompatibleDC(target);
    bitmap_ = CreateCompatibleBitmap(target, std::max<LONG>(bounds_.right, 1),
                                     std::max<LONG>(bounds_.bottom, 1));
    old_ = SelectObject(dc_, bitmap_);
  }
  // The finished picture is copied to the target in one BitBlt when the painter goes out of scope,
  // so all drawing on Dc() must happen before destruction.
  ~BufferedPaint() {
    BitBlt(target_, 0, 0, bounds_.right, bounds_.bottom, dc_, 0, 0, SRCCOPY);
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  BufferedPaint(const BufferedPaint&) = delete;
  BufferedPaint& operator=(const BufferedPaint&) = delete;
  HDC Dc() const { return dc_; }
  const RECT& Bounds() const { return bounds_; }
  HWND Window() const { return window_; }

 private:
  HWND window_;
  HDC target_;
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ old_;
  RECT bounds_{};
};

// Fills without a brush: ExtTextOutW with ETO_OPAQUE and no text paints r in the background
// colour. The DC keeps colour as its background colour afterwards.
void FillSolid(HDC dc, const RECT& r, COLORREF colour) {
  SetBkColor(dc, colour);
  ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
}

// PS_INSIDEFRAME keeps a thick frame inside r. RoundRect takes the size of the corner ellipse, so
// corner * 2 gives a radius of corner. The pen and brush are created and deleted on every call.
void RoundedBox(HDC dc, const RECT& r, COLORREF fill, COLORREF frame, int frameWidth,
                int corner) {
  HBRUSH brush = CreateSolidBrush(fill);
  HPEN pen = CreatePen(PS_INSIDEFRAME, frameWidth, frame);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  RoundRect(dc, r.left, r.top, r.right, r.bottom, corner * 2, corner * 2);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(pen);
  DeleteObject(brush);
}

// The font the control was given: the skin colours text, it never changes
// its face.
HFONT ControlFont(HWND window) {
  // WM_GETFONT returns null for a control that uses the system font; the stock GUI font stands in
  // for it then.
  auto own = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
  return own ? own : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// The text colour the parent chooses for the control, as the system's
// painting would ask for it: the design's colours stay the design's.
COLORREF TextColourFor(HWND control, HDC dc, UINT message) {
  // Disabled controls take the skin's disabled colour without asking the parent. Otherwise the
  // skin's text colour is preset, the parent's WM_CTLCOLOR handling may override it, and the
  // colour left on the DC is the answer. The brush that the parent returns is ignored.
  if (!IsWindowEnabled(control)) return g_settings->disabledText;
  SetTextColor(dc, g_settings->text);
  SendMessageW(GetParent(control), message, reinterpret_cast<WPARAM>(dc),
               reinterpret_cast<LPARAM>(control));
  return GetTextColor(dc);
}

void PaintPushButton(const BufferedPaint& paint, const SkinnedWindow& state) {
  HWND button = paint.Window();
  HDC dc = paint.Dc();
  const RECT& r = paint.Bounds();
  // BST_PUSHED is set while the button is held down; the caption then shifts one pixel down.
  const LRESULT buttonState = SendMessageW(button, BM_GETSTATE, 0, 0);
  const bool down = buttonState & BST_PUSHED;
  const bool focused = GetFocus() == button;
  // A default button is drawn like a focused one, with a doubled frame in the focus colour.
  const bool isDefault = (GetWindowLongPtrW(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
  // The whole rectangle is filled first so that the corners outside the rounded box show the face
  // colour.
  FillSolid(dc, r, g_settings->face);
  // A press takes precedence over hover: a button held down under the mouse shows buttonDown.
  const COLORREF fill = down ? g_settings->buttonDown
                             : state.hot ? g_settings->buttonHot : g_settings->button;
  // For example, a borderWidth of 1 at 120 DPI scales to 1 (1.25 rounded) and is doubled to 2 for
  // a focused or default button.
  const int frame = Scaled(g_settings->borderWidth) * (focused || isDefault ? 2 : 1);
  RoundedBox(dc, r, fill, focused || isDefault ? g_settings->focus : g_settings->border, frame,
             Scaled(g_settings->corner));

  // The parent's reply may leave its own settings on the DC, so the background mode and text
  // colour are set afresh after this call.
  const COLORREF text = TextColourFor(button, dc, WM_CTLCOLORBTN);
  const std::wstring caption = WindowText(button);
  HGDIOBJ oldFont = SelectObject(dc, ControlFont(button));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, text);
  RECT textBounds = r;
  if (down) OffsetRect(&textBounds, 0, 1);
  DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &textBounds,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  SelectObject(dc, oldFont);
}

void PaintRadioButton(const BufferedPaint& paint) {
  HWND radio = paint.Window();
  HDC dc = paint.Dc();
  const RECT& r = paint.Bounds();
  FillSolid(dc, r, g_settings->face);
  const COLORREF text = TextColourFor(radio, dc, WM_CTLCOLORBTN);
  HGDIOBJ oldFont = SelectObject(dc, ControlFont(radio));
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);

  // The circle is as tall as a line of the font but never taller than the control, and it is
  // centred vertically. A 16-pixel font gives size 13 and top 0 in a 13-pixel-high control, and
  // size 16 and top 2 in a 20-pixel one.
  const int size = std::min<int>(metrics.tmHeight, r.bottom);
  const int top = (r.bottom - size) / 2;
  const RECT circle{0, top, size, top + size};
  const bool focused = GetFocus() == radio;
  HBRUSH panel = CreateSolidBrush(g_settings->panel);
  HPEN framePen = CreatePen(PS_INSIDEFRAME, Scaled(g_settings->borderWidth),
                            focused ? g_settings->focus : g_settings->border);
  HGDIOBJ oldBrush = SelectObject(dc, panel);
  HGDIOBJ oldPen = SelectObject(dc, framePen);
  Ellipse(dc, circle.left, circle.top, circle.right, circle.bottom);
  // Only BST_CHECKED draws the dot; any other state shows an empty circle.
  if (SendMessageW(radio, BM_GETCHECK, 0, 0) == BST_CHECKED) {
    HBRUSH mark = CreateSolidBrush(g_settings->mark);
    SelectObject(dc, mark);
    SelectObject(dc, GetStockObject(NULL_PEN));
    // The dot is inset by a quarter of the circle, with a minimum of 2 pixels. With a null pen,
    // Ellipse fills one pixel less at the right and bottom, and the +1 makes up for it. For size
    // 16 the inset is 4, so the dot spans 4 to 13.
    const int inset = std::max(size / 4, 2);
    Ellipse(dc, circle.left + inset, circle.top + inset, circle.right - inset + 1,
            circle.bottom - inset + 1);
    // The panel brush goes back into the DC before the mark brush is deleted, so the deleted brush
    // is no longer selected.
    SelectObject(dc, panel);
    DeleteObject(mark);
  }
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(framePen);
  DeleteObject(panel);

  const std::wstring caption = WindowText(radio);
  // The caption starts 5 scaled pixels to the right of the circle and is centred in the full
  // height.
  RECT textBounds{size + Scaled(5), 0, r.right, r.bottom};
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, text);
  DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &textBounds,
            DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  // The focus rectangle hugs the text. DT_CALCRECT measures the caption without drawing, and the
  // rectangle takes the circle's height.
  if (focused) {
    RECT measured = textBounds;
    DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &measured,
              DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
    RECT focusBounds{textBounds.left - 1, top, measured.right + 2, top + size};
    SetTextColor(dc, text);
    DrawFocusRect(dc, &focusBounds);
  }
  SelectObject(dc, oldFont);
}

// The address field as an edit box: a flat frame, white inside, the dots
// between the parts.
void PaintIpAddress(const BufferedPaint& paint) {
  HWND field = paint.Window();
  HDC dc = paint.Dc();
  const RECT& r = paint.Bounds();
  // The whole client is filled in the frame colour, then inset by the border width and filled with
  // the inside colour, which leaves a frame of that width. A disabled field takes the face colour
  // inside.
  const COLORREF frame = HasFocusWithin(field) ? g_settings->focus : g_settings->border;
  FillSolid(dc, r, frame);
  RECT inside = r;
  const int width = Scaled(g_settings->borderWidth);
  InflateRect(&inside, -width, -width);
  FillSolid(dc, inside, IsWindowEnabled(field) ? g_settings->panel : g_settings->face);

  // At most four children are collected in window order and then sorted by their left edges, so
  // each dot falls between neighbours on screen.
  HWND parts[4] = {};
  int count = 0;
  for (HWND child = GetWindow(field, GW_CHILD); child && count < 4;
       child = GetWindow(child, GW_HWNDNEXT)) {
    parts[count++] = child;
  }
  std::sort(parts, parts + count, [](HWND a, HWND b) {
    RECT ra, rb;
    GetWindowRect(a, &ra);
    GetWindowRect(b, &rb);
    return ra.left < rb.left;
  });
  HGDIOBJ oldFont = SelectObject(dc, ControlFont(field));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, g_settings->text);
  // One dot goes in each gap, count - 1 in all (three for four parts). The rectangles are mapped
  // from the screen to the field's client coordinates, and the gap is widened by 2 pixels on each
  // side to give the dot room.
  for (int i = 0; i + 1 < count; ++i) {
    RECT left, right;
    GetWindowRect(parts[i], &left);
    GetWindowRect(parts[i + 1], &right);
    MapWindowPoints(nullptr, field, reinterpret_cast<POINT*>(&left), 2);
    MapWindowPoints(nullptr, field, reinterpret_cast<POINT*>(&right), 2);
    RECT gap{left.right - 2, left.top, right.left + 2, left.bottom};
    DrawTextW(dc, L".", 1, &gap, DT_CENTER | DT_BOTTOM | DT_SINGLELINE);
  }
  SelectObject(dc, oldFont);
}

// An edit's sunken client edge becomes a flat frame of the skin's colours.
void PaintEditFrame(HWND edit) {
  // The edge width is the client area's offset inside the window rectangle, in screen coordinates.
  // An edit with no edge (0) keeps the system's drawing.
  RECT window, client;
  GetWindowRect(edit, &window);
  GetClientRect(edit, &client);
  MapWindowPoints(edit, nullptr, reinterpret_cast<POINT*>(&client), 2);
  const int edge = client.left - window.left;
  if (edge <= 0) return;
  // GetWindowDC covers the non-client area too, so outer starts at 0,0.
  HDC dc = GetWindowDC(edit);
  const RECT outer{0, 0, window.right - window.left, window.bottom - window.top};
  const COLORREF frame = HasFocusWithin(edit) ? g_settings->focus : g_settings->border;
  // Only the ring of the edge is painted: the scroll bar inside it stays.
  for (int ring = 0; ring < edge; ++ring) {
    // Each ring is four one-pixel strips. The outermost ring takes the frame colour and the inner
    // rings the panel colour, so a two-pixel client edge becomes a one-pixel flat frame with a
    // panel-coloured margin.
    const COLORREF colour = ring == 0 ? frame : g_settings->panel;
    const RECT sides[4] = {
        {outer.left + ring, outer.top + ring, outer.right - ring, outer.top + ring + 1},
        {outer.left + ring, outer.bottom - ring - 1, outer.right - ring, outer.bottom - ring},
        {outer.left + ring, outer.top + ring, outer.left + ring + 1, outer.bottom - ring},
        {outer.right - ring - 1, outer.top + ring, outer.right - ring, outer.bottom - ring},
    };
    for (const RECT& side : sides) FillSolid(dc, side, colour);
  }
  ReleaseDC(edit, dc);
}

// These kinds have their whole client area painted by the skin; windows and edits keep the
// system's client painting.
bool PaintsItself(SkinKind kind) {
  return kind == SkinKind::PushButton || kind == SkinKind::RadioButton ||
         kind == SkinKind::IpAddress;
}

void Paint(HWND window, HDC target, const SkinnedWindow& state) {
  // Called only for kinds that PaintsItself accepts; the buffer is copied to target as paint goes
  // out of scope at the end of this function.
  BufferedPaint paint(window, target);
  switch (state.kind) {
    case SkinKind::PushButton:
      PaintPushButton(paint, state);
      break;
    case SkinKind::RadioButton:
      PaintRadioButton(paint);
      break;
    case SkinKind::IpAddress:
      PaintIpAddress(paint);
      break;
    default:
      break;
  }
}

// The colours of a window's children: backgrounds from the skin, text from
// the design where it names one.
bool ColourChild(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  // The system's handling runs first, and its result stands for excluded children. For the others,
  // the skin's text colour is forced only when the control has no design colour. Edits and list
  // boxes get the panel background and the rest get the face, and the global brush replaces the
  // returned one.
  auto child = reinterpret_cast<HWND>(lParam);
  result = DefSubclassProc(window, message, wParam, lParam);
  if (Excluded(child)) return true;
  auto dc = reinterpret_cast<HDC>(wParam);
  const Control* control = Control::FromHandle(child);
  if (!control || control->TextColor() == kDefaultColour) SetTextColor(dc, g_settings->text);
  const bool panel = message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX;
  SetBkColor(dc, panel ? g_settings->panel : g_settings->face);
  result = reinterpret_cast<LRESULT>(panel ? g_panelBrush : g_faceBrush);
  return true;
}

// Handles top-level windows. Returning false sends the message on unchanged.
bool OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (message) {
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(window, &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, g_faceBrush);
      // A non-zero result tells the system that the background is erased.
      result = 1;
      return true;
    }
    case WM_CTLCOLORDLG:
      result = reinterpret_cast<LRESULT>(g_faceBrush);
      return true;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
      return ColourChild(window, message, wParam, lParam, result);
    default:
      return false;
  }
}

// True means result is final; false lets SkinProc pass the message on to the control's own
// procedure.
bool OnControlMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                      SkinnedWindow& state, LRESULT& result) {
  switch (message) {
    case WM_PAINT: {
      if (!PaintsItself(state.kind)) return false;
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      Paint(window, dc, state);
      EndPaint(window, &ps);
      result = 0;
      return true;
    }
    case WM_PRINTCLIENT:
      if (!PaintsItself(state.kind)) return false;
      Paint(window, reinterpret_cast<HDC>(wParam), state);
      result = 0;
      return true;
    // Erasing is suppressed for self-painted kinds because the buffered paint covers the whole
    // client area, and erasing first would flicker.
    case WM_ERASEBKGND:
      if (!PaintsItself(state.kind)) return false;
      result = 1;
      return true;
    case WM_NCPAINT:
      if (state.kind != SkinKind::Edit) return false;
      // The system draws the non-client area first, scroll bars included; the skin then repaints
      // only the edge rings.
      result = DefSubclassProc(window, message, wParam, lParam);
      PaintEditFrame(window);
      return true;
    case WM_COMMAND:
      // The address field's frame shows whether one of its parts has the focus.
      if (state.kind != SkinKind::IpAddress) return false;
      result = DefSubclassProc(window, message, wParam, lParam);
      // The inner parts send EN_SETFOCUS and EN_KILLFOCUS to the field as their parent, and the
      // field repaints without erasing.
      if (HIWORD(wParam) == EN_SETFOCUS || HIWORD(wParam) == EN_KILLFOCUS) {
        InvalidateRect(window, nullptr, FALSE);
      }
      return true;
    case WM_MOUSEMOVE:
      // Tracking starts once per entry: TME_LEAVE asks for a single WM_MOUSELEAVE, which clears
      // hot so that the next move tracks again. Returning false lets the button's own mouse
      // handling run.
      if (!state.hot && state.kind == SkinKind::PushButton) {
        state.hot = true;
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window, 0};
        TrackMouseEvent(&track);
        InvalidateRect(window, nullptr, FALSE);
      }
      return false;
    case WM_MOUSELEAVE:
      // Clears the hover look; returning false lets the control see the message as well.
      state.hot = false;
      InvalidateRect(window, nullptr, FALSE);
      return false;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
    case WM_SETTEXT:
    case BM_SETSTATE:
    case BM_SETCHECK:
    case BM_SETSTYLE:
    case WM_UPDATEUISTATE:
      // State the system would paint at once, outside WM_PAINT: let it, and
      // paint the skin's picture over it right after.
      result = DefSubclassProc(window, message, wParam, lParam);
      // For edits, RDW_FRAME also invalidates the non-client area, so WM_NCPAINT redraws the flat
      // frame in the current focus colour.
      RedrawWindow(window, nullptr, nullptr,
                   RDW_INVALIDATE | (state.kind == SkinKind::Edit ? RDW_FRAME : 0));
      return true;
    default:
      return false;
  }
}

LRESULT CALLBACK SkinProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                          DWORD_PTR data) {
  auto* state = reinterpret_cast<SkinnedWindow*>(data);
  // WM_NCDESTROY is the window's last message. The subclass and property are removed and the state
  // is freed before the message goes on, so nothing may use state after this.
  if (message == WM_NCDESTROY) {
    RemoveWindowSubclass(window, &SkinProc, kSkinSubclassId);
    RemovePropW(window, kSkinnedProperty);
    delete state;
    return DefSubclassProc(window, message, wParam, lParam);
  }
  return Guarded(0, [&]() -> LRESULT {
    LRESULT result = 0;
    // With no active skin, or for an excluded control, every message goes straight to the next
    // procedure.
    if (g_settings && !Excluded(window)) {
      const bool handled = state->kind == SkinKind::Window
                               ? OnWindowMessage(window, message, wParam, lParam, result)
                               : OnControlMessage(window, message, wParam, lParam, *state, result);
      if (handled) return result;
    }
    return DefSubclassProc(window, message, wParam, lParam);
  });
}

void SkinWindow(HWND window) {
  SkinKind kind;
  // A window that already has the property, or whose kind is not skinned, is skipped. The property
  // is set only after SetWindowSubclass succeeds, and if that fails the state is freed.
  if (GetPropW(window, kSkinnedProperty) || !KindOf(window, kind)) return;
  auto* state = new SkinnedWindow{kind};
  if (!SetWindowSubclass(window, &SkinProc, kSkinSubclassId, reinterpret_cast<DWORD_PTR>(state))) {
    delete state;
    return;
  }
  SetPropW(window, kSkinnedProperty, state);
}

// Reverses SkinWindow for a live window; the redraw, with erase and frame, brings back the
// system's own painting.
void Unskin(HWND window) {
  auto* state = static_cast<SkinnedWindow*>(GetPropW(window, kSkinnedProperty));
  if (!state) return;
  RemoveWindowSubclass(window, &SkinProc, kSkinSubclassId);
  RemovePropW(window, kSkinnedProperty);
  delete state;
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
}

void ForWindowAndDescendants(HWND window, void (*action)(HWND)) {
  // EnumChildWindows also visits children of children, so one call covers the whole tree. The
  // function pointer travels through the LPARAM to a capture-less lambda.
  action(window);
  EnumChildWindows(
      window,
      [](HWND child, LPARAM actionPointer) {
        reinterpret_cast<void (*)(HWND)>(actionPointer)(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(action));
}

// Every window is skinned as it opens: the system's message box and the
// dialogs included.
LRESULT CALLBACK CreationHook(int code, WPARAM wParam, LPARAM lParam) {
  // HCBT_CREATEWND comes before WM_NCCREATE and WM_CREATE, so the subclass is in place for the
  // window's first messages. The chain always continues to the next hook.
  if (code == HCBT_CREATEWND) {
    Guarded(0, [&]() -> LRESULT {
      SkinWindow(reinterpret_cast<HWND>(wParam));
      return 0;
    });
  }
  return CallNextHookEx(g_hook, code, wParam, lParam);
}

}  // namespace

SkinData::SkinData(SkinSettings settings) : settings_(std::move(settings)) {}

// An active skin is deactivated before destruction, so the globals never point at destroyed
// settings.
SkinData::~SkinData() { Deactivate(); }

SkinSettings SkinData::ReadResource(std::wstring_view name) {
  const std::wstring resourceName(name);
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC resource = FindResourceW(module, resourceName.c_str(), MAKEINTRESOURCEW(10));  // RCDATA
  HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  // A missing resource, or a failed load or lock, ends in the same error. The parser gets exactly
  // SizeofResource bytes, not a terminated string.
  if (!bytes) throw std::runtime_error("The skin data resource is missing");
  return ParseSkinData(
      std::string_view(static_cast<const char*>(bytes), SizeofResource(module, resource)));
}

void SkinData::Activate(HWND existing) {
  // A second Activate on the same object does nothing, and activating while any SkinData's
  // settings are in the globals throws. The globals and brushes are set before the hook, so the
  // first hooked window already has settings. The existing tree is then subclassed and fully
  // redrawn, frames and children included.
  if (active_) return;
  if (g_settings) throw std::logic_error("Another skin is active on this thread");
  g_settings = &settings_;
  g_faceBrush = CreateSolidBrush(settings_.face);
  g_panelBrush = CreateSolidBrush(settings_.panel);
  g_hook = SetWindowsHookExW(WH_CBT, &CreationHook, nullptr, GetCurrentThreadId());
  active_ = true;
  if (existing) {
    ForWindowAndDescendants(existing, &SkinWindow);
    RedrawWindow(existing, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  }
}

void SkinData::Deactivate() {
  if (!active_) return;
  // The hook is removed first so that no new window is skinned during teardown. Every thread
  // window and its descendants are unskinned before the brushes they hand out are deleted.
  if (g_hook) UnhookWindowsHookEx(g_hook);
  g_hook = nullptr;
  // Windows that outlive the skin go back to the system's look.
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM) {
        ForWindowAndDescendants(window, &Unskin);
        return TRUE;
      },
      0);
  DeleteObject(g_faceBrush);
  DeleteObject(g_panelBrush);
  g_faceBrush = g_panelBrush = nullptr;
  g_settings = nullptr;
  active_ = false;
}

bool SkinData::Skins(HWND window) {
  // A null window gives false; otherwise the result is true only for a subclassed window not
  // excluded by its tag.
  return window && GetPropW(window, kSkinnedProperty) && !Excluded(window);
}

}  // namespace zv::tk
