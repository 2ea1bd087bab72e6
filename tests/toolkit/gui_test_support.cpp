/*
 * Helpers that drive a test's own GUI thread. PumpUntil and PumpFor spin the application's message
 * loop with bounded waits, PressKey posts key messages with a faked Shift state, and PixelAt, Snap
 * and InkBounds read back what windows have painted. DialogAnswerer runs a watcher thread that
 * polls the GUI thread's top-level windows about every 20 ms. Each poll records at most one new
 * standard dialog as a SeenDialog and then posts it an OK click or an Esc key, while the test
 * thread sits in that dialog's modal loop. seen_ is shared between the two threads under mutex_,
 * while answered_ is only touched on the watcher thread.
 */
#include "gui_test_support.h"

#include <algorithm>

#include "toolkit/skin.h"

namespace zv::test {

// The condition is checked before any pumping, so one that already holds returns true at once. The
// result is false only when the deadline passes with the condition still false.
bool PumpUntil(tk::Application& app, const std::function<bool()>& condition,
               std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    app.ProcessMessages();
    // With no handles, this waits up to 10 ms or until input arrives for this thread, so the loop
    // does not spin while idle.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

void PumpFor(tk::Application& app, std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  // The extra second means the deadline condition, not PumpUntil's timeout, ends the wait.
  PumpUntil(app, [&] { return std::chrono::steady_clock::now() >= deadline; }, duration + 1s);
}

void PressKey(tk::Application& app, WORD key, bool shift) {
  BYTE keys[256];
  GetKeyboardState(keys);
  const BYTE shiftBefore = keys[VK_SHIFT];
  // In the keyboard state array, the high bit 0x80 marks a key as down. Only Shift is changed, and
  // its earlier state is saved to be put back.
  keys[VK_SHIFT] = static_cast<BYTE>(shift ? 0x80 : 0);
  SetKeyboardState(keys);
  HWND target = GetFocus();
  const UINT scan = MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
  // lParam carries a repeat count of 1 in bits 0-15 and the scan code from bit 16.
  PostMessageW(target, WM_KEYDOWN, key, static_cast<LPARAM>(1 | (scan << 16)));
  // Bit 30 (the key was down) and bit 31 (being released) mark this as the key-up message.
  PostMessageW(target, WM_KEYUP, key,
               static_cast<LPARAM>(1 | (scan << 16) | (1u << 30) | (1u << 31)));
  // Shift is restored only after pumping, because the handlers read the keyboard state while these
  // messages are processed.
  app.ProcessMessages();
  keys[VK_SHIFT] = shiftBefore;
  SetKeyboardState(keys);
}

std::wstring TextOf(HWND window) {
  wchar_t text[4096];
  // Text longer than the 4096-character buffer is cut short. The length is clamped at 0 before
  // building the string.
  const int length = GetWindowTextW(window, text, 4096);
  return std::wstring(text, static_cast<size_t>(std::max(length, 0)));
}

COLORREF PixelAt(HWND window, int x, int y) {
  // UPDATENOW forces the window and its children to paint before sampling, so the pixel is not
  // left over from an earlier frame.
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  HDC dc = GetDC(window);
  const COLORREF colour = GetPixel(dc, x, y);
  ReleaseDC(window, dc);
  return colour;
}

Picture Snap(HWND window) {
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  RECT client;
  GetClientRect(window, &client);
  Picture picture;
  // A zero-sized client area is widened to 1×1 so the DIB section can still be created.
  picture.width = std::max<int>(client.right, 1);
  picture.height = std::max<int>(client.bottom, 1);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = picture.width;
  info.bmiHeader.biHeight = -picture.height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(window);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, picture.width, picture.height, screen, 0, 0, SRCCOPY);
  // Pending GDI work is flushed before the DIB's bits are read directly.
  GdiFlush();
  const auto* pixel = static_cast<const DWORD*>(bits);
  for (int i = 0; i < picture.width * picture.height; ++i) {
    // A 32-bit DIB pixel read as a DWORD is 0x00RRGGBB, while COLORREF is 0x00BBGGRR. The channels
    // are pulled apart and rebuilt with RGB, so 0x00102030 becomes RGB(0x10, 0x20, 0x30).
    const DWORD bgr = pixel[i];
    picture.pixels.push_back(RGB((bgr >> 16) & 0xFF, (bgr >> 8) & 0xFF, bgr & 0xFF));
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window, screen);
  return picture;
}

RECT InkBounds(const Picture& picture, RECT area, COLORREF background) {
  // The box starts inside out (left at area.right, right at area.left), so the first ink pixel
  // sets it. For example, one pixel at (3,4) gives {3,4,4,5}.
  RECT ink{area.right, area.bottom, area.left, area.top};
  // The area is clipped to the picture, so an area reaching outside the picture does not read out
  // of range.
  for (int y = std::max<int>(area.top, 0); y < std::min<int>(area.bottom, picture.height); ++y) {
    for (int x = std::max<int>(area.left, 0); x < std::min<int>(area.right, picture.width); ++x) {
      if (picture.At(x, y) == background) continue;
      ink.left = std::min<LONG>(ink.left, x);
      ink.top = std::min<LONG>(ink.top, y);
      ink.right = std::max<LONG>(ink.right, x + 1);
      ink.bottom = std::max<LONG>(ink.bottom, y + 1);
    }
  }
  // If no ink was found, left is still at least right, and an all-zero RECT is returned.
  return ink.left < ink.right ? ink : RECT{};
}

namespace {

// What is drawn in the bottom line's height of a text window.
RECT LastLineInk(HWND text, COLORREF background) {
  HDC dc = GetDC(text);
  // The control's own font is selected so tmHeight is the height of the lines it draws.
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(text, WM_GETFONT, 0, 0)));
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(text, dc);
  const Picture picture = Snap(text);
  // The strip is the bottom tmHeight rows of the text window's client area, the full width.
  const RECT lastLine{0, picture.height - metrics.tmHeight, picture.width, picture.height};
  return InkBounds(picture, lastLine, background);
}

}  // namespace

// thread_ is declared last, so every other member is initialised before Watch starts running.
// gui_thread_ is the thread that constructs the answerer.
DialogAnswerer::DialogAnswerer(int textId, std::chrono::milliseconds patience)
    : gui_thread_(GetCurrentThreadId()),
      text_id_(textId),
      patience_(patience),
      thread_([this] { Watch(); }) {}

DialogAnswerer::~DialogAnswerer() {
  // Watch checks stop_ after each poll, so the join waits at most about one 20 ms sleep plus one
  // AnswerOne.
  stop_ = true;
  thread_.join();
}

std::vector<SeenDialog> DialogAnswerer::Seen() {
  // Returns a copy taken under the lock, so the caller never reads seen_ while the watcher is
  // appending to it.
  std::lock_guard lock(mutex_);
  return seen_;
}

void DialogAnswerer::Watch() {
  auto lastProgress = std::chrono::steady_clock::now();
  while (!stop_) {
    AnswerOne();
    // A dialog that was answered and is still visible means it has not closed yet.
    const bool stuck = std::any_of(answered_.begin(), answered_.end(), [](HWND dialog) {
      return IsWindowVisible(dialog) != FALSE;
    });
    if (!stuck) {
      // The patience timer only runs while some answered dialog stays open, and it restarts
      // whenever none does.
      lastProgress = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - lastProgress > patience_) {
      // An answered dialog is still open: it ignored its answer. End its
      // modal loop so the test fails instead of hanging.
      rescued_ = true;
      PostThreadMessageW(gui_thread_, WM_QUIT, 0, 0);
      // Resetting the timer means WM_QUIT is posted again only after another full patience.
      lastProgress = std::chrono::steady_clock::now();
    }
    std::this_thread::sleep_for(20ms);
  }
}

void DialogAnswerer::AnswerOne() {
  struct Search {
    DialogAnswerer* self;
    HWND found;
  } search{this, nullptr};
  EnumThreadWindows(
      gui_thread_,
      [](HWND window, LPARAM data) {
        auto* search = reinterpret_cast<Search*>(data);
        // 16 characters hold "#32770" with room to spare. Longer class names are cut short, but
        // they can never equal it.
        wchar_t windowClass[16] = {};
        GetClassNameW(window, windowClass, 16);
        const auto& answered = search->self->answered_;
        if (std::wstring_view(windowClass) == L"#32770" && IsWindowVisible(window) &&
            std::find(answered.begin(), answered.end(), window) == answered.end()) {
          search->found = window;
          // Returning FALSE stops the enumeration at the first unanswered visible dialog, so each
          // poll handles one dialog.
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  if (!search.found) return;
  HWND dialog = search.found;
  // The snapshot is taken before the answer is posted, while the dialog is still open and painted.
  SeenDialog seen;
  seen.title = TextOf(dialog);
  seen.text = TextOf(GetDlgItem(dialog, text_id_));
  seen.skinned = tk::SkinData::Skins(dialog);
  seen.background = PixelAt(dialog, 3, 3);
  GetWindowRect(dialog, &seen.frame);
  GetWindowRect(GetDlgItem(dialog, text_id_), &seen.textFrame);
  seen.lastLineInk = LastLineInk(GetDlgItem(dialog, text_id_), seen.background);
  HWND ok = GetDlgItem(dialog, IDOK);
  // BS_TYPEMASK isolates the button type, so other style bits do not hide BS_DEFPUSHBUTTON.
  seen.okIsDefault = (GetWindowLongPtrW(ok, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
  {
    std::lock_guard lock(mutex_);
    seen_.push_back(seen);
    answered_.push_back(dialog);
  }
  if (use_escape_) {
    // The Esc key-down goes to the OK button when there is one, otherwise to the dialog. lParam 1
    // is a repeat count of one.
    PostMessageW(ok ? ok : dialog, WM_KEYDOWN, VK_ESCAPE, 1);
  } else {
    // This is the same WM_COMMAND a click on OK sends: IDOK with BN_CLICKED, and the button's
    // handle as lParam.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
  }
}

}  // namespace zv::test
