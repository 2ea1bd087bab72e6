// The skin: windows open before and after it starts, the Tag 99 exclusion, and
// windows that outlive it.
#include <gtest/gtest.h>

#include <memory>

#include "gui_test_support.h"
#include "toolkit/application.h"
#include "toolkit/controls.h"
#include "toolkit/form.h"
#include "toolkit/skin.h"

namespace zv::tk {
namespace {

using test::PixelAt;

// The second button carries kUnskinnedTag, and the tests expect the skin to leave it alone.
constexpr ControlDesign kControls[] = {
    {.kind = ControlKind::Button, .name = "btnSkinned", .text = "Skinned", .left = 8, .top = 8,
     .width = 90, .height = 30, .tabOrder = 1},
    {.kind = ControlKind::Button, .name = "btnPlain", .text = "Plain", .left = 108, .top = 8,
     .width = 90, .height = 30, .tabOrder = 2, .tag = kUnskinnedTag},
};

constexpr FormDesign kDesign = {
    .windowClass = L"ZvSkinTestForm",
    .caption = "Skin test",
    .clientWidth = 210,
    .clientHeight = 50,
    .font = {L"MS Sans Serif", 8},
    .icon = L"",
    .onShow = "",
    .controls = kControls,
};

// These colours differ from the default painting, so a sampled pixel shows whether the skin drew
// it.
SkinSettings Loud() {
  SkinSettings skin;
  skin.face = RGB(0x20, 0x80, 0x20);
  skin.button = RGB(0xFF, 0x00, 0xFF);
  return skin;
}

class SkinTest : public testing::Test {
 protected:
  // The form is shown and its messages pumped before each test, so its windows already exist when
  // a test starts the skin. Every handler name resolves to an empty Handler.
  SkinTest() : form_(kDesign, [](std::string_view) { return Form::Handler(); }, 96) {
    form_.Show();
    app_.ProcessMessages();
  }
  HWND Button(const char* name) { return form_.Find<tk::Button>(name).Handle(); }

  Application app_;
  Form form_;
};

TEST_F(SkinTest, SkinsTheOpenWindowsButLeavesTag99Alone) {
  SkinData skin(Loud());
  // Activating with the form's handle takes over windows that are already open.
  skin.Activate(form_.Handle());
  EXPECT_TRUE(SkinData::Skins(form_.Handle()));
  EXPECT_TRUE(SkinData::Skins(Button("btnSkinned")));
  EXPECT_FALSE(SkinData::Skins(Button("btnPlain")));
  EXPECT_EQ(PixelAt(form_.Handle(), 2, 2), Loud().face);
  EXPECT_EQ(PixelAt(Button("btnSkinned"), 12, 8), Loud().button);
  EXPECT_NE(PixelAt(Button("btnPlain"), 12, 8), Loud().button);
}

TEST_F(SkinTest, SkinsWindowsOpenedLaterAndHandsThemBackWhenItStops) {
  auto skin = std::make_unique<SkinData>(Loud());
  // Activating with no window still catches a button created afterwards.
  skin->Activate(nullptr);
  ControlArgs args;
  args.parent = form_.Handle();
  args.id = 300;
  args.bounds = RECT{8, 8, 98, 38};
  args.text = "Later";
  tk::Button later(args);
  EXPECT_TRUE(SkinData::Skins(later.Handle()));
  EXPECT_EQ(PixelAt(later.Handle(), 12, 8), Loud().button);

  // Destroying the SkinData hands the button back, and it paints in its default colours again.
  skin.reset();
  EXPECT_FALSE(SkinData::Skins(later.Handle()));
  EXPECT_NE(PixelAt(later.Handle(), 12, 8), Loud().button);
  // Clicking and painting after the skin has gone still work.
  SendMessageW(later.Handle(), BM_SETSTATE, TRUE, 0);
  app_.ProcessMessages();
  EXPECT_TRUE(IsWindow(later.Handle()));
}

}  // namespace
}  // namespace zv::tk
