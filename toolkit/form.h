// A form built from a design: a declarative table of its controls, laid out
// at 96 pixels per inch and scaled to the display's setting.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application.h"
#include "control.h"

namespace zv::tk {

class SkinData;

enum class ControlKind { Label, Button, RadioButton, Memo, IpAddress };
enum class FontStyle { Regular, Bold };
// Bottom: across the whole client width, against the bottom edge.
enum class Align { None, Bottom };

inline constexpr int kNoTabStop = -1;

struct ControlDesign {
  ControlKind kind;
  std::string_view name;
  std::string_view text;
  int left, top, width, height;
  FontStyle fontStyle = FontStyle::Regular;
  COLORREF color = kDefaultColour;
  int tabOrder = kNoTabStop;
  int tag = 0;
  bool checked = false;
  Align align = Align::None;
  std::string_view onClick = {};
};

struct FontDesign {
  std::wstring_view face;
  int points;
};

// A skin component of the design: the resource holding its data.
struct SkinDesign {
  std::wstring_view resource;
};

struct FormDesign {
  std::wstring_view windowClass;
  std::string_view caption;
  int clientWidth, clientHeight;
  FontDesign font;
  std::wstring_view icon;  // resource name; empty for the system's
  std::string_view onShow;
  std::span<const ControlDesign> controls;
  SkinDesign skin = {};
};

class Form {
 public:
  // Resolves the handler names of a design to the form's methods.
  using Handler = std::function<void()>;
  using HandlerLookup = std::function<Handler(std::string_view name)>;

  // dpi 0: the display's own setting.
  Form(const FormDesign& design, const HandlerLookup& handlers, int dpi = 0);
  virtual ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  HWND Handle() const { return handle_; }
  int Scale(int pixelsAt96) const { return MulDiv(pixelsAt96, dpi_, 96); }
  std::string Caption() const;

  // The first time: the show handler runs while the form is still hidden.
  // Then the form is centred on the desktop, made visible and the focus goes
  // to the first control in tab order.
  void Show();
  void Close();
  // Closing the main form ends the application.
  void SetMainForm(bool mainForm) { main_form_ = mainForm; }

  Control* FindControl(std::string_view name) const;
  template <class T>
  T& Find(std::string_view name) const {
    if (auto* control = dynamic_cast<T*>(FindControl(name))) return *control;
    throw std::logic_error("The design has no control " + std::string(name) + " of that kind");
  }
  SkinData* Skin() const { return skin_.get(); }

 private:
  template <class Owner>
  friend LRESULT CALLBACK OwnedWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void CreateWindowFromDesign(const FormDesign& design);
  void CreateFonts(const FontDesign& font);
  void CreateControls(const FormDesign& design, const HandlerLookup& handlers);
  std::unique_ptr<Control> CreateControl(const ControlDesign& design, int id);
  RECT ScaledBounds(const ControlDesign& design) const;
  void CentreOnDesktop();
  void FocusFirstControl();

  HWND handle_ = nullptr;
  int dpi_ = 96;
  int client_width_ = 0, client_height_ = 0;
  HFONT regular_font_ = nullptr, bold_font_ = nullptr;
  HICON big_icon_ = nullptr, small_icon_ = nullptr;
  std::vector<std::pair<std::string, std::unique_ptr<Control>>> controls_;
  std::unique_ptr<SkinData> skin_;
  Handler on_show_;
  bool shown_ = false;
  bool main_form_ = false;
  HWND last_focus_ = nullptr;
};

}  // namespace zv::tk
