// A control is a small object over its window handle. The parent reflects
// WM_COMMAND, WM_NOTIFY and the WM_CTLCOLOR* messages back to the control
// that sent them, so each control keeps its own behaviour.
#pragma once

#include <windows.h>

#include <string>

namespace zv::tk {

// No colour of its own: the system's, or the skin's.
inline constexpr COLORREF kDefaultColour = CLR_INVALID;

// Everything a control needs to be created; sizes are already scaled.
struct ControlArgs {
  HWND parent = nullptr;
  int id = 0;
  RECT bounds{};
  std::string text;  // ANSI code page
  HFONT font = nullptr;
  COLORREF textColor = kDefaultColour;
  int tag = 0;
  bool tabStop = false;
};

class Control {
 public:
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // The toolkit control over a window handle, or nullptr for a window the
  // toolkit did not create.
  static Control* FromHandle(HWND window);

  HWND Handle() const { return handle_; }
  int Id() const { return id_; }
  int Tag() const { return tag_; }
  // The design's text colour, or kDefaultColour.
  COLORREF TextColor() const { return text_color_; }
  void SetTag(int tag) { tag_ = tag; }
  virtual std::string Text() const;
  virtual void SetText(std::string_view text);
  void SetFocus();

  // Reflected from the parent. Results follow the messages' own conventions.
  virtual void OnCommand(WORD /*code*/) {}
  virtual LRESULT OnNotify(NMHDR& /*header*/) { return 0; }
  // For WM_CTLCOLOR*: prepares the device context and returns the background
  // brush, or nullptr for the system's own colours.
  virtual HBRUSH OnCtlColor(UINT message, HDC dc);

 protected:
  Control(const ControlArgs& args, const wchar_t* windowClass, DWORD style, DWORD exStyle);
  // Routes the messages of this control's window, or of a window inside it,
  // through OnSubclassMessage before the window's own procedure.
  void Subclass(HWND window);
  // Returns true when the message was answered, with its result.
  virtual bool OnSubclassMessage(HWND /*window*/, UINT /*message*/, WPARAM /*wParam*/,
                                 LPARAM /*lParam*/, LRESULT& /*result*/) {
    return false;
  }
  // The window's own handling, for a subclass that adds to it.
  static LRESULT CallOriginal(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  COLORREF text_color_ = kDefaultColour;

 private:
  friend struct ControlSubclass;
  HWND handle_ = nullptr;
  int id_ = 0;
  int tag_ = 0;
};

// The parent's half of reflection: forwards to the sending control and says
// whether there was one. For use in a parent's window procedure.
bool ReflectToControl(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

}  // namespace zv::tk
