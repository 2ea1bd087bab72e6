// The message dialogs: their two kinds, their layout, and how they close.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui_test_support.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"

namespace zv::tk {
namespace {

using test::DialogAnswerer;
using test::SeenDialog;

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

// The answerer must exist before MessageDlg, because MessageDlg blocks in its modal loop until the
// helper thread closes the dialog. Exactly one dialog and no rescue are expected. An empty
// SeenDialog is returned when nothing was seen, so the caller's expectations fail instead of
// indexing past the end.
SeenDialog ShowAndAnswer(DialogKind kind, const std::string& text, bool escape = false) {
  DialogAnswerer answerer(kDialogTextId);
  if (escape) answerer.UseEscape();
  MessageDlg(kind, text);
  const std::vector<SeenDialog> seen = answerer.Seen();
  EXPECT_FALSE(answerer.Rescued());
  EXPECT_EQ(seen.size(), 1u);
  return seen.empty() ? SeenDialog{} : seen[0];
}

class DialogsTest : public testing::Test {
 protected:
  Application app_;
};

TEST_F(DialogsTest, EachKindHasItsTitleTheTextAndADefaultOk) {
  struct Case {
    DialogKind kind;
    const wchar_t* title;
  };
  for (const Case& c : {Case{DialogKind::Error, L"Error"},
                        Case{DialogKind::Information, L"Information"}}) {
    const SeenDialog seen = ShowAndAnswer(c.kind, "IP cannot be blank! ");
    EXPECT_EQ(seen.title, c.title);
    EXPECT_EQ(seen.text, L"IP cannot be blank! ");
    EXPECT_TRUE(seen.okIsDefault);
  }
}

TEST_F(DialogsTest, EscCloses) {
  const SeenDialog seen = ShowAndAnswer(DialogKind::Information, "Update Zelvora Firmware Success.",
                                        /*escape=*/true);
  EXPECT_EQ(seen.text, L"Update Zelvora Firmware Success.");
}

TEST_F(DialogsTest, IsCentredOnTheScreen) {
  const SeenDialog seen = ShowAndAnswer(DialogKind::Error, "Unable to connect to 127.0.0.1");
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
  const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
  // The frame's centre may be off by one pixel from the screen's centre, since both halvings
  // truncate.
  EXPECT_NEAR(seen.frame.left + Width(seen.frame) / 2, screenWidth / 2, 1);
  EXPECT_NEAR(seen.frame.top + Height(seen.frame) / 2, screenHeight / 2, 1);
}

TEST_F(DialogsTest, LongTextWrapsAtHalfTheScreenWidthAndLineBreaksStay) {
  const int halfScreen = GetSystemMetrics(SM_CXSCREEN) / 2;
  std::string longText;
  // 60 copies of "firmware " make 540 characters, enough to wrap over several lines.
  for (int i = 0; i < 60; ++i) longText += "firmware ";
  const SeenDialog wrapped = ShowAndAnswer(DialogKind::Error, longText);
  EXPECT_LE(Width(wrapped.textFrame), halfScreen);
  // The lower bound shows the text really fills most of the half-screen width rather than wrapping
  // early.
  EXPECT_GT(Width(wrapped.textFrame), halfScreen * 3 / 4);

  // Measured as it is drawn: a short last line after many wrapped ones is
  // what the frame's last line shows, neither cut off nor left out.
  const SeenDialog lastShort = ShowAndAnswer(DialogKind::Error, longText + "\r\nend");
  EXPECT_GT(Width(lastShort.lastLineInk), 0);
  // The ink in the bottom line's height must be present but narrow: only "end", less than an
  // eighth of the frame's width.
  EXPECT_LT(Width(lastShort.lastLineInk), Width(lastShort.textFrame) / 8);

  const SeenDialog oneLine = ShowAndAnswer(DialogKind::Error, "firmware");
  EXPECT_LT(Width(oneLine.textFrame), halfScreen / 4);
  // Wrapped text must be at least three single-line heights tall.
  EXPECT_GE(Height(wrapped.textFrame), 3 * Height(oneLine.textFrame));

  const SeenDialog twoLines =
      ShowAndAnswer(DialogKind::Error, "SDK Error : -x\r\nApplication will be terminated.");
  EXPECT_EQ(twoLines.text, L"SDK Error : -x\r\nApplication will be terminated.");
  // "\r\n" is kept as a real break, so the frame is exactly two line heights.
  EXPECT_EQ(Height(twoLines.textFrame), 2 * Height(oneLine.textFrame));
}

TEST_F(DialogsTest, AHookSeesTheDialogInsteadOfTheScreen) {
  std::vector<std::pair<DialogKind, std::string>> shown;
  SetMessageDialogHook([&](DialogKind kind, const std::string& text) {
    shown.emplace_back(kind, text);
  });
  DialogAnswerer answerer(kDialogTextId);
  MessageDlg(DialogKind::Information, "Update Zelvora Firmware Failed.");
  // The hook is cleared right after the call so later tests show real dialogs. The empty Seen()
  // list confirms that no dialog window appeared while the hook was set.
  SetMessageDialogHook(nullptr);
  EXPECT_TRUE(answerer.Seen().empty());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, DialogKind::Information);
  EXPECT_EQ(shown[0].second, "Update Zelvora Firmware Failed.");
}

}  // namespace
}  // namespace zv::tk
