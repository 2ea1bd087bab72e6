// The skin's data format: a small text of sections and "key = value" lines.
//
//   ; comment
//   [colours]
//   face = #F2F4F7
//   [shape]
//   corner = 6
//
// Colours are #RRGGBB, sizes whole pixels at 96 pixels per inch. A skin
// colours and shapes; it names no font, since every control is drawn in the
// font its design gives it. Unknown keys are refused so that a misspelt
// setting cannot go unnoticed; keys left out keep their defaults.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace zv::tk {

struct SkinSettings {
  COLORREF face = RGB(240, 240, 240);        // window and dialog background
  COLORREF panel = RGB(255, 255, 255);       // edit boxes' background
  COLORREF text = RGB(0, 0, 0);              // text the design gives no colour
  COLORREF border = RGB(160, 160, 160);      // edit boxes' and buttons' frame
  COLORREF focus = RGB(0, 120, 215);         // frame of the focused control
  COLORREF button = RGB(225, 225, 225);      // button face
  COLORREF buttonHot = RGB(229, 241, 251);   // under the mouse
  COLORREF buttonDown = RGB(204, 228, 247);  // pressed
  COLORREF mark = RGB(0, 120, 215);          // dot of a selected radio button
  COLORREF disabledText = RGB(150, 150, 150);
  int corner = 4;       // button corner radius
  int borderWidth = 1;  // frame width
};

// Reads skin data. Throws std::invalid_argument naming the line at fault.
SkinSettings ParseSkinData(std::string_view data);

}  // namespace zv::tk
