// The controls the tool's window is made of, each over a system control.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "control.h"

namespace zv::tk {

// Static text sized to its caption; it takes no focus.
class Label : public Control {
 public:
  explicit Label(const ControlArgs& args);
};

// A push button that is never the default button.
class Button : public Control {
 public:
  explicit Button(const ControlArgs& args);
  std::string Caption() const { return Text(); }
  void SetCaption(std::string_view caption) { SetText(caption); }
  void Click();

  std::function<void()> OnClick;

  void OnCommand(WORD code) override;
};

class RadioButton : public Control {
 public:
  struct Args : ControlArgs {
    bool checked = false;
  };
  explicit RadioButton(const Args& args);
  bool Checked() const;
  void SetChecked(bool checked);
};

class Memo;

// The memo's text seen as lines. Every line the memo adds ends with a line
// break; a last line the user typed without one still counts as a line.
class MemoLines {
 public:
  explicit MemoLines(Memo& memo) : memo_(memo) {}
  // Appends one line after all others and scrolls it into view.
  void Add(std::string_view line);
  void Clear();
  std::size_t Count() const;
  std::string operator[](std::size_t index) const;

 private:
  Memo& memo_;
};

// Multi-line, wrapping, editable text with a vertical scroll bar. Tab and Esc
// move on as in the rest of the window instead of going into the text.
class Memo : public Control {
 public:
  explicit Memo(const ControlArgs& args);
  MemoLines Lines() { return MemoLines(*this); }
  const MemoLines Lines() const { return MemoLines(const_cast<Memo&>(*this)); }

 private:
  bool OnSubclassMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                         LRESULT& result) override;
};

// The IPv4 address field over the system's IP-address control. Tab and
// Shift+Tab step through its four parts before leaving it. Leaving it with at
// least one part filled fills the empty ones with 0.
class IpAddressField : public Control {
 public:
  explicit IpAddressField(const ControlArgs& args);
  // The dotted address, or empty when all four parts are blank.
  std::string Text() const override;
  // A dotted address, or empty to blank all four parts.
  void SetText(std::string_view text) override;
  // The part's edit window, 0 to 3 from the left.
  HWND Part(int index) const { return parts_[index]; }

  HBRUSH OnCtlColor(UINT message, HDC dc) override;

 private:
  bool OnSubclassMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                         LRESULT& result) override;
  bool OnFieldMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  bool OnPartMessage(int part, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  int PartIndex(HWND window) const;
  void FocusPart(int index);
  void StepOut(bool backward);
  void FillEmptyParts();

  HWND parts_[4]{};
};

}  // namespace zv::tk
