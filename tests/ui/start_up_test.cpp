// Start-up and the end of the run: FormShow's creation of the SDK component,
// its failure, and closing the window.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/toolkit/gui_test_support.h"
#include "testing/fakes/scripted_term.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "ui/Main.h"

namespace zv::ui {
namespace {

using tk::DialogKind;

// This suffix follows every start-up failure text.
constexpr char kTerminated[] = "\r\nApplication will be terminated.";

struct ShownDialog {
  DialogKind kind;
  std::string text;
  // windowVisible records whether the form's window was visible at the moment the dialog hook ran.
  bool windowVisible;
};

class StartUpTest : public testing::Test {
 protected:
  StartUpTest() { app_.SetTitle("Zelvora Firmware Update"); }
  // The dialog hook is global, so it is cleared here and later tests show real dialogs again.
  ~StartUpTest() override { tk::SetMessageDialogHook(nullptr); }

  // Runs the application with the window as its main window, as the program
  // does, recording the dialogs instead of showing them.
  int RunRecording(TfrmMain& form) {
    // The hook holds the form by reference and is only used while Run is working.
    tk::SetMessageDialogHook([&](DialogKind kind, const std::string& text) {
      dialogs_.push_back({kind, text, IsWindowVisible(form.Handle()) != FALSE});
    });
    // As the main form, its closing ends Run.
    form.SetMainForm(true);
    return app_.Run(form);
  }

  tk::Application app_;
  std::vector<ShownDialog> dialogs_;
};

TEST_F(StartUpTest, AFailedCreationShowsOneErrorDialogAndEndsWithStatusZero) {
  struct Case {
    const char* name;
    TermFactory factory;
    std::string text;
  };
  // Each way the factory can fail gives the same SDK Error prefix; the component's text loses its
  // final full stop, and an empty result gets a text of its own.
  const Case cases[] = {
      {"throws", [] () -> std::unique_ptr<IZvTerm> { throw std::runtime_error("Class not registered"); },
       "SDK Error : -Class not registered"},
      {"component failure",
       []() -> std::unique_ptr<IZvTerm> { throw EOleException(kStatusFail, u"No such class."); },
       "SDK Error : -No such class"},
      {"returns nothing", [] { return std::unique_ptr<IZvTerm>(); },
       "SDK Error : -The SDK component could not be created"},
  };
  for (const Case& c : cases) {
    dialogs_.clear();
    TfrmMain form(c.factory, 96);
    int presses = 0;
    // presses stays at 0 only if no click reaches the button during the failed start.
    form.btnUpdate.OnClick = [&] { ++presses; };

    EXPECT_EQ(RunRecording(form), 0) << c.name;

    ASSERT_EQ(dialogs_.size(), 1u) << c.name;
    EXPECT_EQ(dialogs_[0].kind, DialogKind::Error) << c.name;
    EXPECT_EQ(dialogs_[0].text, c.text + kTerminated) << c.name;
    EXPECT_FALSE(dialogs_[0].windowVisible) << "shown before the window, " << c.name;
    // After a failed creation the form holds no component.
    EXPECT_EQ(form.Term(), nullptr) << c.name;
    EXPECT_EQ(presses, 0) << c.name;
  }
}

TEST_F(StartUpTest, TheFailureDialogIsARealErrorDialogWithTheTextInAStaticChild) {
  TfrmMain form([]() -> std::unique_ptr<IZvTerm> { throw std::runtime_error("Access is denied"); },
                96);
  form.SetMainForm(true);
  test::DialogAnswerer answerer(tk::kDialogTextId);

  EXPECT_EQ(app_.Run(form), 0);

  // As the program runs, a real dialog window is shown; the answerer records its title and the
  // text of the static child with kDialogTextId.
  EXPECT_FALSE(answerer.Rescued());
  const std::vector<test::SeenDialog> seen = answerer.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].title, L"Error");
  EXPECT_EQ(seen[0].text, L"SDK Error : -Access is denied\r\nApplication will be terminated.");
}

TEST_F(StartUpTest, ClosingTheWindowEndsTheRunInAnyStateWithoutAnSdkCall) {
  struct State {
    int tag;
    const char* caption;
  };
  // Tags 0, 1 and 2 go with the captions Connect, Update and Restart.
  for (const State& state : {State{0, "Connect"}, State{1, "Update"}, State{2, "Restart"}}) {
    std::vector<std::string> sdkCalls;
    TfrmMain form([&] { return test::RefusingTerm(sdkCalls); }, 96);
    form.btnUpdate.SetTag(state.tag);
    form.btnUpdate.SetCaption(state.caption);
    // The close is posted before Run, so it is handled once the message loop starts.
    PostMessageW(form.Handle(), WM_CLOSE, 0, 0);

    EXPECT_EQ(RunRecording(form), 0) << state.caption;

    EXPECT_TRUE(dialogs_.empty()) << state.caption;
    // The component was created, but RefusingTerm records each call made on it, and none is
    // expected.
    EXPECT_NE(form.Term(), nullptr) << state.caption;
    EXPECT_EQ(sdkCalls.size(), 0u) << state.caption;
    EXPECT_FALSE(IsWindow(form.Handle())) << state.caption;
  }
}

}  // namespace
}  // namespace zv::ui
