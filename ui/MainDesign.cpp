// The stored design of TfrmMain, read when the window is created.
#include "Main.h"

namespace zv::ui {
namespace {

using tk::Align;
using tk::ControlDesign;
using tk::ControlKind;
using tk::FontStyle;

// The colour of both the address field and the log memo.
constexpr COLORREF kBlue = RGB(0, 0, 255);

// Tab order runs edtIP, rbtnA, btnUpdate, then Memo1. btnUpdate's tag 0 makes the first click the
// Connect press. The memo fills the bottom of the window: top 72 plus height 286 reaches the
// client height of 358, across the full width of 410.
constexpr ControlDesign kControls[] = {
    {.kind = ControlKind::Label, .name = "Label1", .text = "IP :",
     .left = 16, .top = 8, .width = 21, .height = 13, .fontStyle = FontStyle::Bold},
    {.kind = ControlKind::IpAddress, .name = "edtIP", .text = "192.168.1.201",
     .left = 48, .top = 6, .width = 137, .height = 21, .color = kBlue, .tabOrder = 1},
    {.kind = ControlKind::Button, .name = "btnUpdate", .text = "Connect",
     .left = 272, .top = 4, .width = 121, .height = 45, .tabOrder = 3, .tag = 0,
     .onClick = "btnUpdateClick"},
    {.kind = ControlKind::RadioButton, .name = "rbtnA", .text = "Turn on WIFI Function",
     .left = 24, .top = 40, .width = 241, .height = 17, .fontStyle = FontStyle::Bold,
     .tabOrder = 2, .checked = true},
    {.kind = ControlKind::Memo, .name = "Memo1", .text = "",
     .left = 0, .top = 72, .width = 410, .height = 286, .color = kBlue, .tabOrder = 4,
     .align = Align::Bottom},
};

// The onShow name and each onClick name must be ones TfrmMain::HandlerNamed knows, or building the
// window throws.
constexpr tk::FormDesign kDesign = {
    .windowClass = L"TfrmMain",
    .caption = "ZV Tool - Mirvex4 QMB410 Enable WIFI ",
    .clientWidth = 410,
    .clientHeight = 358,
    .font = {L"MS Sans Serif", 8},
    .icon = L"MAINICON",
    .onShow = "FormShow",
    .controls = kControls,
    .skin = {.resource = L"SKINDATA1"},
};

}  // namespace

const tk::FormDesign& MainDesign() { return kDesign; }

}  // namespace zv::ui
