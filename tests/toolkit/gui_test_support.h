// Driving windows in-process from tests: pumping the application's own loop,
// pressing keys through its dialog navigation, and answering modal dialogs
// from a helper thread. Every wait is bounded.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/application.h"

namespace zv::test {

using namespace std::chrono_literals;

// Pumps the application's messages until the condition holds or the time is
// up. Returns the condition's last value.
bool PumpUntil(tk::Application& app, const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = 5s);
void PumpFor(tk::Application& app, std::chrono::milliseconds duration);

// Posts a key press to the focused window, with Shift held as asked, and pumps
// it through the application's loop, where the dialog manager sees it.
void PressKey(tk::Application& app, WORD key, bool shift = false);

std::wstring TextOf(HWND window);
// The colour on screen at a point of the window's client area, once the
// window and its children have painted.
COLORREF PixelAt(HWND window, int x, int y);

// A window's client area as it is drawn, once it and its children have
// painted.
struct Picture {
  int width = 0, height = 0;
  std::vector<COLORREF> pixels;  // row by row
  COLORREF At(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};
Picture Snap(HWND window);
// The smallest rectangle within `area` holding every pixel that is not
// `background`; empty when there is none.
RECT InkBounds(const Picture& picture, RECT area, COLORREF background);

// A modal dialog as a helper thread saw it.
struct SeenDialog {
  std::wstring title;
  std::wstring text;     // of the static child with the given identifier
  bool skinned = false;  // the skin looked after the dialog window
  bool okIsDefault = false;
  COLORREF background = CLR_INVALID;  // a pixel of the dialog's client area
  RECT frame{};
  RECT textFrame{};
  RECT lastLineInk{};  // what is drawn in the text frame's last line height
};

// Watches this process's GUI thread for standard dialog windows (#32770) and
// closes each one it finds with its OK button, recording what it saw. Should
// an answered dialog still be open after the patience, the thread ends the GUI
// thread's modal loops with WM_QUIT so that no test can hang.
class DialogAnswerer {
 public:
  explicit DialogAnswerer(int textId = 0xFFFF, std::chrono::milliseconds patience = 10s);
  ~DialogAnswerer();
  DialogAnswerer(const DialogAnswerer&) = delete;
  DialogAnswerer& operator=(const DialogAnswerer&) = delete;

  // Closes with Esc instead of OK.
  void UseEscape() { use_escape_ = true; }
  std::vector<SeenDialog> Seen();
  // Whether a dialog stayed open despite its answer and had to be ended.
  bool Rescued() const { return rescued_; }

 private:
  void Watch();
  void AnswerOne();

  const DWORD gui_thread_;
  const int text_id_;
  const std::chrono::milliseconds patience_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> use_escape_{false};
  std::atomic<bool> rescued_{false};
  std::mutex mutex_;
  std::vector<SeenDialog> seen_;
  std::vector<HWND> answered_;
  std::thread thread_;
};

}  // namespace zv::test
