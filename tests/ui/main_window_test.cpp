// TfrmMain once shown: its design, layout, keyboard navigation, the address
// field's rules and the log panel.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/toolkit/gui_test_support.h"
#include "toolkit/dialogs.h"
#include "testing/fakes/scripted_term.h"
#include "toolkit/application.h"
#include "ui/Main.h"

namespace zv::ui {
namespace {

using test::PressKey;

// The client rectangle starts at 0,0, so right and bottom are the width and height.
RECT ClientRectOf(HWND window) {
  RECT r;
  GetClientRect(window, &r);
  return r;
}

// A control's rectangle in its parent's client coordinates.
RECT BoundsInParent(HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  // Converts from screen coordinates (nullptr) by treating the RECT as its two corner POINTs.
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Builds the window at a chosen DPI with a factory that counts its calls and hands out a refusing
// SDK component that records into sdk_calls_. It then shows the window and pumps messages, so
// layout and focus are settled before each test. created_ and sdk_calls_ are declared before form_
// so they are already initialised when the form's construction calls the factory.
class MainWindowTest : public testing::Test {
 protected:
  explicit MainWindowTest(int dpi = 96)
      : form_([this] {
                ++created_;
                return test::RefusingTerm(sdk_calls_);
              },
              dpi) {
    form_.Show();
    app_.ProcessMessages();
  }

  // The focused window, named for messages.
  std::string FocusName() {
    HWND focus = GetFocus();
    for (int part = 0; part < 4; ++part) {
      if (focus == form_.edtIP.Part(part)) return "edtIP." + std::to_string(part);
    }
    if (focus == form_.rbtnA.Handle()) return "rbtnA";
    if (focus == form_.btnUpdate.Handle()) return "btnUpdate";
    if (focus == form_.Memo1.Handle()) return "Memo1";
    // Any window not listed, including the form itself, is reported as "other".
    return "other";
  }

  tk::Application app_;
  int created_ = 0;
  std::vector<std::string> sdk_calls_;
  TfrmMain form_;
};

TEST_F(MainWindowTest, AFreshStartShowsTheDesignedWindow) {
  EXPECT_EQ(form_.Caption(), "ZV Tool - Mirvex4 QMB410 Enable WIFI ");
  EXPECT_EQ(form_.edtIP.Text(), "192.168.1.201");
  EXPECT_EQ(FocusName(), "edtIP.0");
  EXPECT_TRUE(form_.rbtnA.Checked());
  EXPECT_EQ(form_.rbtnA.Text(), "Turn on WIFI Function");
  EXPECT_EQ(form_.btnUpdate.Caption(), "Connect");
  EXPECT_EQ(form_.btnUpdate.Tag(), 0);
  EXPECT_EQ(form_.Memo1.Text(), "");
  EXPECT_EQ(form_.Memo1.Lines().Count(), 0u);
  EXPECT_EQ(form_.Label1.Text(), "IP :");

  // The factory ran exactly once and nothing was asked of the SDK, so showing the window never
  // talks to a terminal.
  EXPECT_EQ(created_, 1);
  EXPECT_NE(form_.Term(), nullptr);
  EXPECT_EQ(sdk_calls_.size(), 0u);

  // The caption is the window's; the taskbar button and Alt+Tab belong to
  // the application window that owns it (the program test reads its title).
  EXPECT_EQ(GetWindow(form_.Handle(), GW_OWNER), app_.Handle());
  // Without WS_EX_APPWINDOW, the owned window gets no taskbar button of its own.
  EXPECT_FALSE(GetWindowLongPtrW(form_.Handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
}

LOGFONTW FontOf(HWND control) {
  // Zero-initialised, so a failed GetObjectW leaves an empty face name and the check fails rather
  // than reading garbage.
  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font, &font);
  return font;
}

TEST_F(MainWindowTest, EachControlHasItsDesignedFontAndTheSkinDrawsInIt) {
  struct Case {
    const char* name;
    HWND control;
    LONG weight;
  };
  const Case cases[] = {
      {"Label1", form_.Label1.Handle(), FW_BOLD},
      {"edtIP", form_.edtIP.Part(0), FW_NORMAL},
      {"btnUpdate", form_.btnUpdate.Handle(), FW_NORMAL},
      {"rbtnA", form_.rbtnA.Handle(), FW_BOLD},
      {"Memo1", form_.Memo1.Handle(), FW_NORMAL},
  };
  for (const Case& c : cases) {
    const LOGFONTW font = FontOf(c.control);
    EXPECT_STREQ(font.lfFaceName, L"MS Sans Serif") << c.name;
    // 8 points at 96 dpi is 8 × 96 / 72 ≈ 10.67, rounded to 11; the minus sign asks for character
    // height rather than cell height.
    EXPECT_EQ(font.lfHeight, -11) << c.name << ": 8 points at 96 pixels per inch";
    EXPECT_EQ(font.lfWeight, c.weight) << c.name;
  }

  // The skinned button's caption is drawn as the button's own font draws it:
  // the same pixels. (A face shows only where the system has it; a Wine
  // prefix without the Windows faces draws every face in one, and then only
  // size and weight tell.)
  HWND button = form_.btnUpdate.Handle();
  const tk::SkinSettings& skin = form_.SkinData1->Settings();
  const test::Picture drawn = test::Snap(button);
  RECT inside{0, 0, drawn.width, drawn.height};
  InflateRect(&inside, -4, -4);  // clear of the rounded frame

  HDC screen = GetDC(button);
  HDC dc = CreateCompatibleDC(screen);
  // Paints the caption off-screen, at the snapshot's size, with the button's own font and the
  // skin's colours, to serve as the expected picture.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, drawn.width, drawn.height);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  RECT all{0, 0, drawn.width, drawn.height};
  HBRUSH fill = CreateSolidBrush(skin.button);
  FillRect(dc, &all, fill);
  DeleteObject(fill);
  HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0)));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, skin.text);
  DrawTextW(dc, L"Connect", -1, &all, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  test::Picture expected{drawn.width, drawn.height, {}};
  for (int y = 0; y < drawn.height; ++y) {
    for (int x = 0; x < drawn.width; ++x) expected.pixels.push_back(GetPixel(dc, x, y));
  }
  // The font and bitmap are selected out before being deleted, since GDI objects still selected
  // into a DC cannot be freed.
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(button, screen);
  const RECT ink = test::InkBounds(expected, inside, skin.button);
  // The expected picture must actually contain caption pixels; otherwise two blank interiors would
  // compare equal and the test would prove nothing.
  ASSERT_GT(ink.right - ink.left, 0);
  int differing = 0;
  for (int y = inside.top; y < inside.bottom; ++y) {
    // Each differing pixel adds one, since the comparison yields a bool.
    for (int x = inside.left; x < inside.right; ++x) differing += drawn.At(x, y) != expected.At(x, y);
  }
  EXPECT_EQ(differing, 0) << "pixels of the caption differ from the button's own font";
}

TEST_F(MainWindowTest, IsAFixedWindowThatMinimisesButNeverMaximisesOrResizes) {
  const LONG_PTR style = GetWindowLongPtrW(form_.Handle(), GWL_STYLE);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME);
  const RECT client = ClientRectOf(form_.Handle());
  // At 96 dpi the client area is 410 × 358.
  EXPECT_EQ(client.right, 410);
  EXPECT_EQ(client.bottom, 358);
  EXPECT_TRUE(IsWindowVisible(form_.Handle()));

  // Centred on the area spanning all monitors.
  RECT frame;
  GetWindowRect(form_.Handle(), &frame);
  // The virtual screen's origin can be negative when a monitor lies left of or above the primary
  // one, so the centre is origin plus half the extent. The tolerance of 1 absorbs integer halving.
  const int desktopCentreX = GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN) / 2;
  const int desktopCentreY = GetSystemMetrics(SM_YVIRTUALSCREEN) + GetSystemMetrics(SM_CYVIRTUALSCREEN) / 2;
  EXPECT_NEAR((frame.left + frame.right) / 2, desktopCentreX, 1);
  EXPECT_NEAR((frame.top + frame.bottom) / 2, desktopCentreY, 1);
}

class MainWindowAt144Dpi : public MainWindowTest {
 protected:
  // 144 dpi is 1.5 times the design's 96.
  MainWindowAt144Dpi() : MainWindowTest(144) {}
};

TEST_F(MainWindowAt144Dpi, LaysOutTheDesignInProportion) {
  const RECT client = ClientRectOf(form_.Handle());
  // 410 × 1.5 = 615 and 358 × 1.5 = 537, the 96 dpi client size scaled.
  EXPECT_EQ(client.right, 615);
  EXPECT_EQ(client.bottom, 537);
  const RECT button = BoundsInParent(form_.btnUpdate.Handle());
  EXPECT_EQ(button.left, 408);
  EXPECT_EQ(button.top, 6);
  EXPECT_EQ(button.right - button.left, 182);
  EXPECT_EQ(button.bottom - button.top, 68);
  // The log stays docked to the bottom across the whole width.
  const RECT memo = BoundsInParent(form_.Memo1.Handle());
  EXPECT_EQ(memo.left, 0);
  EXPECT_EQ(memo.right, 615);
  EXPECT_EQ(memo.bottom, 537);
  EXPECT_EQ(memo.bottom - memo.top, 429);
}

TEST_F(MainWindowTest, TabAndShiftTabStepThroughTheAddressPartsAndTheControls) {
  // Tab visits the four address parts, the radio button, the button and the log, then wraps to
  // part 0. Shift+Tab walks the same ring back.
  const std::vector<std::string> forward = {"edtIP.1", "edtIP.2",   "edtIP.3", "rbtnA",
                                            "btnUpdate", "Memo1", "edtIP.0"};
  for (const std::string& expected : forward) {
    PressKey(app_, VK_TAB);
    EXPECT_EQ(FocusName(), expected) << "Tab";
  }
  const std::vector<std::string> backward = {"Memo1",   "btnUpdate", "rbtnA", "edtIP.3",
                                             "edtIP.2", "edtIP.1",   "edtIP.0"};
  for (const std::string& expected : backward) {
    PressKey(app_, VK_TAB, /*shift=*/true);
    EXPECT_EQ(FocusName(), expected) << "Shift+Tab";
  }
  // The log must pass Tab on for navigation instead of inserting it.
  EXPECT_EQ(form_.Memo1.Text(), "") << "Tab went into the log as a character";
}

TEST_F(MainWindowTest, EnterInTheAddressFieldDoesNotPressTheButton) {
  int presses = 0;
  form_.btnUpdate.OnClick = [&] { ++presses; };
  for (int part = 0; part < 4; ++part) {
    SetFocus(form_.edtIP.Part(part));
    PressKey(app_, VK_RETURN);
  }
  EXPECT_EQ(presses, 0);
  // Nor do Enter and Esc in the log: Enter breaks the line, Esc is nothing.
  form_.Memo1.SetFocus();
  PressKey(app_, VK_RETURN);
  PressKey(app_, VK_ESCAPE);
  EXPECT_EQ(presses, 0);
  EXPECT_TRUE(IsWindowVisible(form_.Handle()));
  // Enter in the log inserts one CRLF, and Escape neither closes the window nor adds text.
  EXPECT_EQ(form_.Memo1.Text(), "\r\n");
  // The same keys do reach the button when it has the focus.
  form_.btnUpdate.SetFocus();
  // Space on the focused button clicks it once.
  PressKey(app_, VK_SPACE);
  EXPECT_EQ(presses, 1);
}

TEST_F(MainWindowTest, AfterADialogTheFocusIsBackWhereItWas) {
  form_.btnUpdate.SetFocus();
  {
    test::DialogAnswerer answerer(tk::kDialogTextId);
    tk::MessageDlg(tk::DialogKind::Error, "IP cannot be blank! ");
    ASSERT_EQ(answerer.Seen().size(), 1u);
  }
  app_.ProcessMessages();
  EXPECT_EQ(FocusName(), "btnUpdate");
}

TEST_F(MainWindowTest, LeavingTheAddressFieldFillsEmptyPartsAndAllBlankStaysEmpty) {
  struct Case {
    const wchar_t* parts[4];
    const char* text;
    const wchar_t* shown[4];
  };
  // When focus leaves the field, empty parts become 0 if any part has text; an all-blank field
  // stays empty, with Text() giving "".
  const Case cases[] = {
      {{L"10", L"", L"", L"7"}, "10.0.0.7", {L"10", L"0", L"0", L"7"}},
      {{L"", L"", L"1", L""}, "0.0.1.0", {L"0", L"0", L"1", L"0"}},
      {{L"127", L"0", L"0", L"1"}, "127.0.0.1", {L"127", L"0", L"0", L"1"}},
      {{L"", L"", L"", L""}, "", {L"", L"", L"", L""}},
  };
  for (const Case& c : cases) {
    // Focus starts inside the field, so moving it to rbtnA is a real leave, and the pump delivers
    // the focus messages.
    SetFocus(form_.edtIP.Part(0));
    for (int part = 0; part < 4; ++part) SetWindowTextW(form_.edtIP.Part(part), c.parts[part]);
    form_.rbtnA.SetFocus();
    app_.ProcessMessages();
    EXPECT_EQ(form_.edtIP.Text(), c.text);
    for (int part = 0; part < 4; ++part) {
      EXPECT_EQ(test::TextOf(form_.edtIP.Part(part)), c.shown[part]) << c.text << " part " << part;
    }
  }
}

TEST_F(MainWindowTest, TabOutOfThePartialAddressFillsItToo) {
  // Clearing all four parts first leaves part 3 as the only one with text before Tab leaves from
  // it.
  form_.edtIP.SetText("");
  SetFocus(form_.edtIP.Part(3));
  SetWindowTextW(form_.edtIP.Part(3), L"9");
  PressKey(app_, VK_TAB);
  EXPECT_EQ(FocusName(), "rbtnA");
  EXPECT_EQ(form_.edtIP.Text(), "0.0.0.9");
  EXPECT_EQ(test::TextOf(form_.edtIP.Part(0)), L"0");
}

TEST_F(MainWindowTest, AddInfoAppendsOneLinePerCallBelowWhateverThePanelHolds) {
  struct Case {
    const char* before;  // typed by the user
    std::vector<std::string> added;
    std::vector<std::string> lines;
  };
  // AddInfo starts a new line only when the panel's text does not already end with a break, so
  // "typed" and "typed\r\n" both give typed, next. NUL, CR and LF inside one text each show as ^,
  // so CRLF becomes ^^ and one call is always one line.
  const Case cases[] = {
      {"", {"Connected to 127.0.0.1", "Firmware Version: 1.0"},
       {"Connected to 127.0.0.1", "Firmware Version: 1.0"}},
      {"", {""}, {""}},
      {"", {"Update Zelvora Firmware Success.", "", "Please restart terminal"},
       {"Update Zelvora Firmware Success.", "", "Please restart terminal"}},
      {"typed", {"next"}, {"typed", "next"}},
      {"typed\r\n", {"next"}, {"typed", "next"}},
      {"typed", {""}, {"typed", ""}},
      // Whatever it holds, a text is one line and all of it shows.
      {"", {std::string("\0a\0b\0", 5)}, {"^a^b^"}},
      {"", {"1\r\nUpdate Zelvora Firmware Success.", "a\nb\rc"},
       {"1^^Update Zelvora Firmware Success.", "a^b^c"}},
  };
  for (const Case& c : cases) {
    // Sets the text directly, standing in for what the user typed.
    form_.Memo1.SetText(c.before);
    for (const std::string& line : c.added) form_.AddInfo(line);
    std::vector<std::string> lines;
    for (size_t i = 0; i < form_.Memo1.Lines().Count(); ++i) lines.push_back(form_.Memo1.Lines()[i]);
    EXPECT_EQ(lines, c.lines) << "after \"" << c.before << '"';
  }
}

TEST_F(MainWindowTest, TheLogKeepsEveryLineBeyondAPlainEditsLimitAndShowsTheLast) {
  // 40,000 characters, past the 30,000 at which a plain edit stops taking
  // text. Long lines keep the test quick: each insertion is slow under Wine.
  const std::string line(1000, 'x');
  // 40 lines of about 1002 characters each, plus their breaks, run past 40,000 characters.
  constexpr int kLines = 40;
  for (int i = 0; i < kLines; ++i) form_.AddInfo(line + std::to_string(i));
  ASSERT_EQ(form_.Memo1.Lines().Count(), static_cast<size_t>(kLines));
  EXPECT_EQ(form_.Memo1.Lines()[kLines - 1], line + std::to_string(kLines - 1));

  // The newest line is in view: its last character lies inside the panel.
  HWND memo = form_.Memo1.Handle();
  // Length minus 2 for the trailing CRLF, and minus 1 more, lands on the last character of the
  // final line.
  const LRESULT start = GetWindowTextLengthW(memo) - 3;  // before the final line break
  const LRESULT position = SendMessageW(memo, EM_POSFROMCHAR, static_cast<WPARAM>(start), 0);
  const RECT client = ClientRectOf(memo);
  // Cast to short because a position scrolled above the view has a negative y.
  const int y = static_cast<short>(HIWORD(position));
  EXPECT_GE(y, 0);
  EXPECT_LT(y, client.bottom);
  // A first visible line above 0 shows the panel has scrolled to the newest text.
  EXPECT_GT(SendMessageW(memo, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
}

TEST_F(MainWindowTest, TheSkinReachesTheWindowItsControlsAndItsDialogs) {
  ASSERT_NE(form_.SkinData1, nullptr);
  ASSERT_TRUE(form_.SkinData1->Active());
  const tk::SkinSettings& skin = form_.SkinData1->Settings();
  for (HWND window : {form_.Handle(), form_.btnUpdate.Handle(), form_.rbtnA.Handle(),
                      form_.edtIP.Handle(), form_.Memo1.Handle()}) {
    EXPECT_TRUE(tk::SkinData::Skins(window)) << test::TextOf(window).c_str();
  }
  EXPECT_EQ(test::PixelAt(form_.Handle(), 2, 2), skin.face);
  // Point 12,8 lies inside the button clear of its frame, so it should show the skin's button
  // colour.
  EXPECT_EQ(test::PixelAt(form_.btnUpdate.Handle(), 12, 8), skin.button);

  test::DialogAnswerer answerer(tk::kDialogTextId);
  tk::MessageDlg(tk::DialogKind::Information, "Update Zelvora Firmware Success.");
  const std::vector<test::SeenDialog> seen = answerer.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].skinned);
  // The dialog's background must be the skin's face colour, like the window's own at point 2,2.
  EXPECT_EQ(seen[0].background, skin.face);
}

}  // namespace
}  // namespace zv::ui
