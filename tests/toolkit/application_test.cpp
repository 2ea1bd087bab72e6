// The application object: the default error report, exceptions at the Windows
// callback boundary, and the application-wide busy cursor.
#include <gtest/gtest.h>
#include <objbase.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/toolkit/gui_test_support.h"
#include "toolkit/application.h"
#include "toolkit/controls.h"
#include "toolkit/form.h"

namespace zv::tk {
namespace {

using test::DialogAnswerer;

struct ReportCase {
  const char* message;
  const char* shown;
};

TEST(ErrorReportText, AppendsAFullStopOnlyAfterCharactersSortingAfterIt) {
  const ReportCase cases[] = {
      {"", ""},
      {"Link lost", "Link lost."},
      {"Status 42", "Status 42."},
      {"Done.", "Done."},
      {"Stop!", "Stop!"},
      {"trailing blank ", "trailing blank "},
      {"a/b/", "a/b/."},  // '/' sorts just after '.'
      {"a-", "a-"},       // '-' just before it
      {"x,", "x,"},
      {"caf\xE9", "caf\xE9."},  // a high ANSI character sorts after '.' too
  };
  for (const ReportCase& c : cases) {
    EXPECT_EQ(ErrorReportText(c.message), c.shown) << '"' << c.message << '"';
  }
}

TEST(Application, RunsInASingleThreadedApartmentDpiAwareAndLeavesComAsItFoundIt) {
  {
    Application app;
    // Asking for the multi-threaded apartment now is refused: the thread is
    // in the single-threaded one.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    EXPECT_TRUE(IsProcessDPIAware());
  }
  const HRESULT afterwards = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  EXPECT_EQ(afterwards, S_OK) << "COM was left initialised";
  if (SUCCEEDED(afterwards)) CoUninitialize();
}

constexpr ControlDesign kControls[] = {
    {.kind = ControlKind::Button, .name = "btnThrow", .text = "Throw", .left = 8, .top = 8,
     .width = 80, .height = 25, .tabOrder = 1, .onClick = "Throw"},
    {.kind = ControlKind::Memo, .name = "Memo1", .text = "", .left = 0, .top = 40, .width = 200,
     .height = 100, .tabOrder = 2, .align = Align::Bottom},
};

constexpr FormDesign kDesign = {
    .windowClass = L"ZvToolkitTestForm",
    .caption = "Toolkit test",
    .clientWidth = 200,
    .clientHeight = 140,
    .font = {L"MS Sans Serif", 8},
    .icon = L"",
    .onShow = "",
    .controls = kControls,
};

class ApplicationTest : public testing::Test {
 protected:
  ApplicationTest() {
    app_.SetTitle("Zelvora Firmware Update");
    SetErrorReportHook([this](const std::string& text) { reports_.push_back(text); });
  }
  ~ApplicationTest() override { SetErrorReportHook(nullptr); }

  Form::HandlerLookup Handlers() {
    return [this](std::string_view) -> Form::Handler {
      return [this] {
        ++clicks_;
        throw std::runtime_error("Link lost");
      };
    };
  }

  Application app_;
  std::vector<std::string> reports_;
  int clicks_ = 0;
};

TEST_F(ApplicationTest, AnExceptionInAHandlerIsReportedAndTheLoopGoesOn) {
  Form form(kDesign, Handlers(), 96);
  form.SetMainForm(true);
  HWND button = form.Find<Button>("btnThrow").Handle();
  PostMessageW(button, BM_CLICK, 0, 0);
  PostMessageW(button, BM_CLICK, 0, 0);
  PostMessageW(form.Handle(), WM_CLOSE, 0, 0);

  EXPECT_EQ(app_.Run(form), 0);

  EXPECT_EQ(clicks_, 2);
  EXPECT_EQ(reports_, (std::vector<std::string>{"Link lost.", "Link lost."}));
  EXPECT_FALSE(IsWindow(form.Handle()));
}

TEST_F(ApplicationTest, TheDefaultErrorReportIsASystemMessageBoxWithTheTitle) {
  SetErrorReportHook(nullptr);
  DialogAnswerer answerer;
  ShowErrorReport("Link lost");
  const std::vector<test::SeenDialog> seen = answerer.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].title, L"Zelvora Firmware Update");
  EXPECT_EQ(seen[0].text, L"Link lost.");
}

TEST_F(ApplicationTest, TheHourglassCoversEveryControlUntilTheDefaultIsBack) {
  Form form(kDesign, Handlers(), 96);
  form.Show();
  HWND memo = form.Find<Memo>("Memo1").Handle();
  auto cursorOverMemo = [&] {
    SendMessageW(memo, WM_SETCURSOR, reinterpret_cast<WPARAM>(memo),
                 MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    return GetCursor();
  };

  Screen::SetCursor(crHourGlass);
  EXPECT_EQ(Screen::Cursor(), -11);
  EXPECT_EQ(cursorOverMemo(), LoadCursorW(nullptr, IDC_WAIT));

  Screen::SetCursor(crDefault);
  EXPECT_EQ(Screen::Cursor(), 0);
  EXPECT_EQ(cursorOverMemo(), LoadCursorW(nullptr, IDC_IBEAM));
}

}  // namespace
}  // namespace zv::tk
