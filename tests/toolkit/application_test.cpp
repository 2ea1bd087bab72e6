// The application object: the default error report, exceptions at the Windows
// callback boundary, the application-wide busy cursor, the application window
// and the thread kept answering during a blocking call.
#include <gtest/gtest.h>
#include <objbase.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gui_test_support.h"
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

// What a blocking call's wait hook does: paint and answer what other
// threads send, but leave input, and handlers, for after the call.
TEST_F(ApplicationTest, KeepAlivePaintsAndAnswersButLeavesClicksForAfterTheCall) {
  Form form(kDesign, Handlers(), 96);
  form.Show();
  app_.ProcessMessages();
  HWND button = form.Find<Button>("btnThrow").Handle();
  HWND memo = form.Find<Memo>("Memo1").Handle();

  PostMessageW(button, BM_CLICK, 0, 0);  // a click queued as input
  InvalidateRect(form.Handle(), nullptr, TRUE);
  std::atomic<bool> answered{false};
  std::thread reader([&] {
    DWORD_PTR length = 0;
    answered = SendMessageTimeoutW(memo, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 5000, &length) != 0;
  });
  std::thread clicker([&] { SendMessageW(button, BM_CLICK, 0, 0); });  // a driver's click
  Sleep(300);  // both sends are waiting on this thread now

  Application::KeepAlive();
  reader.join();
  clicker.join();

  EXPECT_TRUE(answered) << "a message sent meanwhile went unanswered";
  RECT stillInvalid{};
  EXPECT_FALSE(GetUpdateRect(form.Handle(), &stillInvalid, FALSE)) << "the form was not painted";
  EXPECT_EQ(clicks_, 0) << "a handler ran inside the wait";
  EXPECT_FALSE(Application::KeepingAlive());

  app_.ProcessMessages();  // after the call: both clicks, in turn
  EXPECT_EQ(clicks_, 2);
}

// The taskbar button and Alt+Tab show the application window, which carries
// the title; the forms it owns keep their own captions.
TEST_F(ApplicationTest, TheApplicationWindowCarriesTheTitleAndOwnsTheForms) {
  Form form(kDesign, Handlers(), 96);
  form.Show();
  app_.ProcessMessages();
  EXPECT_EQ(test::TextOf(app_.Handle()), L"Zelvora Firmware Update");
  EXPECT_TRUE(IsWindowVisible(app_.Handle()));
  EXPECT_EQ(GetWindow(app_.Handle(), GW_OWNER), nullptr);
  EXPECT_EQ(GetWindow(form.Handle(), GW_OWNER), app_.Handle());
  EXPECT_FALSE(GetWindowLongPtrW(form.Handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
  EXPECT_EQ(form.Caption(), "Toolkit test");
  RECT frame;
  GetWindowRect(app_.Handle(), &frame);
  EXPECT_TRUE(IsRectEmpty(&frame)) << "the application window must not show";

  // Minimised from the form, the application goes as a whole and comes back
  // from its taskbar button with the form.
  SendMessageW(form.Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(IsIconic(app_.Handle()));
  EXPECT_FALSE(IsWindowVisible(form.Handle()));
  SendMessageW(app_.Handle(), WM_SYSCOMMAND, SC_RESTORE, 0);
  app_.ProcessMessages();
  EXPECT_FALSE(IsIconic(app_.Handle()));
  EXPECT_TRUE(IsWindowVisible(form.Handle()));
}

}  // namespace
}  // namespace zv::tk
