/*
 * Builds a top-level window and its controls from a FormDesign, then handles the window's
 * messages. The constructor works in a fixed order: it looks up the on-show handler and makes the
 * regular and bold fonts at the form's dpi. Next it registers the class and creates the window
 * owned by the application window, then creates the controls in tab order with their click
 * handlers looked up by name, and last starts a skin when the design names one. Show runs the
 * on-show handler once, then centres, shows and focuses the form. OnMessage defers input while the
 * application keeps alive and gives ReflectToControl the first say. It then handles minimising,
 * the cursor, focus memory and ending the application.
 */
#include "form.h"

#include <algorithm>

#include "application.h"
#include "controls.h"
#include "skin.h"
#include "text.h"
#include "win.h"

namespace zv::tk {
namespace {

// No sizing frame or maximise box, so the form keeps its design size; WS_CLIPCHILDREN keeps the
// form's own painting off its controls.
constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX |
                             WS_CLIPCHILDREN;
// The dialog manager steps through the controls inside the form.
constexpr DWORD kFormExStyle = WS_EX_CONTROLPARENT;
// A control's id is this base plus its index in the design, so ids do not depend on the tab order.
constexpr int kFirstControlId = 100;  // clear of IDOK and IDCANCEL

// Registers once per process: a later form with the same class name reuses the first registration,
// with its icon and procedure.
void RegisterFormClass(std::wstring_view name, HICON icon, WNDPROC procedure) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  const std::wstring className(name);
  if (GetClassInfoExW(GetModuleHandleW(nullptr), className.c_str(), &existing)) return;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hIcon = icon;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // A system colour index plus one is how a class names a system colour brush.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = className.c_str();
  if (!RegisterClassExW(&windowClass)) throw std::runtime_error("The form class could not be registered");
}

// An empty name gives no icon; otherwise the icon is loaded at the asked size, so the big and
// small icons each get an image of their own size.
HICON LoadIconSized(std::wstring_view name, int size) {
  if (name.empty()) return nullptr;
  const std::wstring resource(name);
  return static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), resource.c_str(), IMAGE_ICON, size, size, 0));
}

}  // namespace

Form::Form(const FormDesign& design, const HandlerLookup& handlers, int dpi)
    : dpi_(dpi > 0 ? dpi : DisplayDpi()) {
  // Looked up before any window exists, but run only on the first Show.
  if (!design.onShow.empty()) on_show_ = handlers(design.onShow);
  CreateFonts(design.font);
  CreateWindowFromDesign(design);
  CreateControls(design, handlers);
  // The skin starts as soon as the design has been read: it takes the windows
  // already open and every window opened after.
  if (!design.skin.resource.empty()) {
    skin_ = std::make_unique<SkinData>(SkinData::ReadResource(design.skin.resource));
    skin_->Activate(handle_);
  }
}

// Tear-down runs in reverse order of building: skin, controls, window, and only then the fonts and
// icons that the window and controls were using.
Form::~Form() {
  skin_.reset();
  controls_.clear();
  // The window may already be gone, for instance after the user closed it.
  if (IsWindow(handle_)) DestroyWindow(handle_);
  for (HGDIOBJ object : {static_cast<HGDIOBJ>(regular_font_), static_cast<HGDIOBJ>(bold_font_)}) {
    if (object) DeleteObject(object);
  }
  for (HICON icon : {big_icon_, small_icon_}) {
    if (icon) DestroyIcon(icon);
  }
}

void Form::CreateFonts(const FontDesign& font) {
  LOGFONTW face{};
  // A negative height asks for that character height in pixels: 9 points at 96 dpi gives
  // −MulDiv(9, 96, 72) = −12.
  face.lfHeight = -MulDiv(font.points, dpi_, 72);
  face.lfWeight = FW_NORMAL;
  face.lfCharSet = DEFAULT_CHARSET;
  // The face name is cut to leave room for the terminating zero, which the zeroed LOGFONTW already
  // holds.
  const size_t length = std::min(font.face.size(), static_cast<size_t>(LF_FACESIZE - 1));
  std::copy_n(font.face.data(), length, face.lfFaceName);
  regular_font_ = CreateFontIndirectW(&face);
  face.lfWeight = FW_BOLD;
  // The same face with only the weight changed, so bold and regular text match in size.
  bold_font_ = CreateFontIndirectW(&face);
}

void Form::CreateWindowFromDesign(const FormDesign& design) {
  big_icon_ = LoadIconSized(design.icon, GetSystemMetrics(SM_CXICON));
  small_icon_ = LoadIconSized(design.icon, GetSystemMetrics(SM_CXSMICON));
  RegisterFormClass(design.windowClass, big_icon_, &OwnedWindowProc<Form>);
  client_width_ = Scale(design.clientWidth);
  client_height_ = Scale(design.clientHeight);
  RECT frame{0, 0, client_width_, client_height_};
  // The design gives the client size; this adds the caption and borders for the form's exact
  // styles.
  AdjustWindowRectEx(&frame, kFormStyle, FALSE, kFormExStyle);
  const std::wstring windowClass(design.windowClass);
  // Owned by the application window: the taskbar button and Alt+Tab show
  // the application's title, the form's caption stays on the form.
  Application* app = Application::Instance();
  handle_ = CreateWindowExW(kFormExStyle, windowClass.c_str(), AnsiToWide(design.caption).c_str(),
                            kFormStyle, CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                            frame.bottom - frame.top, app ? app->Handle() : nullptr, nullptr,
                            GetModuleHandleW(nullptr), this);
  if (!handle_) throw std::runtime_error("The form could not be created");
  if (big_icon_) SendMessageW(handle_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon_));
  if (small_icon_) {
    SendMessageW(handle_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_));
  }
  SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(regular_font_), FALSE);
}

void Form::CreateControls(const FormDesign& design, const HandlerLookup& handlers) {
  // Windows steps through controls in creation order, so the tab order of the
  // design is the order of creation.
  std::vector<const ControlDesign*> order;
  // These point into design.controls, which must stay unchanged here, because each id is taken
  // from a pointer's offset.
  for (const ControlDesign& control : design.controls) order.push_back(&control);
  // stable_sort keeps controls with equal tab order in their design order.
  std::stable_sort(order.begin(), order.end(), [](const ControlDesign* a, const ControlDesign* b) {
    return a->tabOrder < b->tabOrder;
  });
  for (const ControlDesign* control : order) {
    // With design controls A, B, C and tab orders 2, 0, 1: B is made first with id 101, then C
    // with 102, then A with 100.
    const int id = kFirstControlId + static_cast<int>(control - design.controls.data());
    std::unique_ptr<Control> created = CreateControl(*control, id);
    if (!control->onClick.empty()) {
      // Only buttons take a click handler; onClick on any other kind is ignored.
      if (auto* button = dynamic_cast<Button*>(created.get())) {
        button->OnClick = handlers(control->onClick);
      }
    }
    // Kept with its design name for FindControl, in creation order.
    controls_.emplace_back(std::string(control->name), std::move(created));
  }
}

RECT Form::ScaledBounds(const ControlDesign& design) const {
  // A bottom-aligned control spans the whole client width on the bottom edge; its left, top and
  // width are not used.
  if (design.align == Align::Bottom) {
    const int height = Scale(design.height);
    return RECT{0, client_height_ - height, client_width_, client_height_};
  }
  const int left = Scale(design.left), top = Scale(design.top);
  return RECT{left, top, left + Scale(design.width), top + Scale(design.height)};
}

std::unique_ptr<Control> Form::CreateControl(const ControlDesign& design, int id) {
  ControlArgs args;
  args.parent = handle_;
  args.id = id;
  args.bounds = ScaledBounds(design);
  args.text = std::string(design.text);
  // Only Bold picks the bold font; every other style gets the regular one.
  args.font = design.fontStyle == FontStyle::Bold ? bold_font_ : regular_font_;
  args.textColor = design.color;
  args.tag = design.tag;
  // A control whose tab order is kNoTabStop is skipped by Tab.
  args.tabStop = design.tabOrder != kNoTabStop;
  switch (design.kind) {
    case ControlKind::Label:
      return std::make_unique<Label>(args);
    case ControlKind::Button:
      return std::make_unique<Button>(args);
    case ControlKind::RadioButton: {
      RadioButton::Args radio;
      // Copies the common arguments into the base part of the radio button's own argument type.
      static_cast<ControlArgs&>(radio) = args;
      radio.checked = design.checked;
      return std::make_unique<RadioButton>(radio);
    }
    case ControlKind::Memo:
      return std::make_unique<Memo>(args);
    case ControlKind::IpAddress:
      return std::make_unique<IpAddressField>(args);
  }
  // Reached only for a kind that no case covers.
  throw std::logic_error("Unknown control kind in the design");
}

std::string Form::Caption() const {
  return WideToAnsi(WindowText(handle_));
}

Control* Form::FindControl(std::string_view name) const {
  for (const auto& [controlName, control] : controls_) {
    // The first control with the name wins; with none, the result is null.
    if (controlName == name) return control.get();
  }
  return nullptr;
}

void Form::Show() {
  // The handler runs once and before the window check, so it runs even when the window is gone; if
  // it closes the form, nothing is shown.
  if (!shown_) {
    shown_ = true;
    if (on_show_) on_show_();
  }
  if (!IsWindow(handle_)) return;
  CentreOnDesktop();
  ShowWindow(handle_, SW_SHOW);
  UpdateWindow(handle_);
  FocusFirstControl();
}

void Form::Close() {
  // Goes through OnMessage like a user's close, so it is deferred while the application keeps
  // alive.
  if (IsWindow(handle_)) SendMessageW(handle_, WM_CLOSE, 0, 0);
}

void Form::CentreOnDesktop() {
  // The desktop here is the area that spans all monitors.
  RECT frame;
  GetWindowRect(handle_, &frame);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  // The virtual screen can start at negative coordinates when a monitor lies left of or above the
  // primary one, so its origin is added.
  const int left = GetSystemMetrics(SM_XVIRTUALSCREEN) +
                   (GetSystemMetrics(SM_CXVIRTUALSCREEN) - width) / 2;
  const int top = GetSystemMetrics(SM_YVIRTUALSCREEN) +
                  (GetSystemMetrics(SM_CYVIRTUALSCREEN) - height) / 2;
  SetWindowPos(handle_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Form::FocusFirstControl() {
  // Children in Z order, which is creation order and so the design's tab order; the first visible,
  // enabled tab stop gets the focus.
  for (HWND child = GetWindow(handle_, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    const LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
    if ((style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED)) {
      ::SetFocus(child);
      return;
    }
  }
}

LRESULT Form::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (Application::KeepingAlive() && (message == WM_COMMAND || message == WM_SYSCOMMAND ||
                                      message == WM_CLOSE)) {
    // Sent while a handler waits on a call: a click or a close is input,
    // and input waits until the handler has run to its end.
    PostMessageW(handle_, message, wParam, lParam);
    // The posted copy does the work later; the sender gets 0 now.
    return 0;
  }
  // When ReflectToControl reports the message handled, its result is returned and nothing below
  // runs.
  if (ReflectToControl(message, wParam, lParam, result)) return result;
  switch (message) {
    case WM_SYSCOMMAND:
      // The system uses the low four bits of a system command, so they are masked off before
      // comparing.
      if ((wParam & 0xFFF0) == SC_MINIMIZE) {
        Application* app = Application::Instance();
        // Only a form owned by the application window minimises the whole application instead of
        // itself.
        if (app && GetWindow(handle_, GW_OWNER) == app->Handle()) {
          app->Minimise();
          return 0;
        }
      }
      break;
    case WM_SETCURSOR:
      // TRUE stops further cursor handling; otherwise default handling sets the class arrow.
      if (Screen::ApplyCursor()) return TRUE;
      break;
    case WM_ACTIVATE:
      // As a dialog does: the control that had the focus gets it back when
      // the form is active again, after a message dialog for instance.
      if (LOWORD(wParam) == WA_INACTIVE) {
        // The focus is remembered only when it lies inside this form.
        if (HWND focus = GetFocus(); focus && IsChild(handle_, focus)) last_focus_ = focus;
      } else if (last_focus_ && IsWindow(last_focus_) && IsChild(handle_, last_focus_)) {
        ::SetFocus(last_focus_);
        return 0;
      }
      break;
    case WM_DESTROY:
      // Only the main form's destruction ends the application.
      if (main_form_) {
        if (Application* app = Application::Instance()) app->Terminate();
      }
      break;
    case WM_NCDESTROY:
      // Clears the window's user data on the last message the window gets.
      SetWindowLongPtrW(handle_, GWLP_USERDATA, 0);
      break;
    default:
      break;
  }
  return DefWindowProcW(handle_, message, wParam, lParam);
}

}  // namespace zv::tk
