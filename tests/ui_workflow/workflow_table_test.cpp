// The window's workflow against a scripted SDK: each row sets the state and
// the SDK's answers, presses btnUpdate once through the window's own message
// path, and compares the SDK calls, the dialogs, the log, the state and the
// cursor with what the technician must see.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "testing/fakes/scripted_term.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "ui/Main.h"

namespace {

using zv::WideString;
using Lines = std::vector<std::string>;

// What the scripted SDK answers. A call is named as it is recorded, e.g.
// "WriteOption(1,ZVWIFI,1)"; unnamed calls succeed.
struct Script {
  std::map<std::string, bool> results;
  std::map<std::string, WideString> texts;  // out texts, by call name
  std::vector<std::string> raises;          // calls that raise instead
};

// The shared fake answers as the row's script says; a row may start in the
// middle of the workflow, so calls need no link.
std::unique_ptr<zv::test::ScriptedTerm> Scripted(const Script& script, Lines& calls) {
  auto term = std::make_unique<zv::test::ScriptedTerm>(zv::test::CallNames::Full, calls);
  term->needs_link = false;
  term->texts = script.texts;
  for (const auto& [call, result] : script.results)
    term->script[call] = {result ? zv::test::Answer::Ok : zv::test::Answer::Refuse};
  for (const std::string& call : script.raises) term->script[call] = {zv::test::Answer::Raise};
  return term;
}

struct Row {
  const char* name;
  int startTag;
  Script script;
  Lines calls;
  Lines dialogs;  // "Kind: text [cursor N, after LASTCALL]"
  Lines log;
  int tag;
  const char* caption;
  Lines errorReports;
  const char* address = "127.0.0.9";
};

// A row prints as its name, not as bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const char* kCaptions[] = {"Connect", "Update", "Restart"};

// A log line, however long its text was, is added in a few milliseconds,
// with room for a loaded machine running Wine. Wine's edit control wraps a
// line in time that grows with the square of its length: a line of 4,096
// characters takes it about half a second, one of 65,536 about two minutes.
constexpr std::chrono::milliseconds kMostPerLine{50};

const Lines kReportCalls = {"ReadFirmwareVersion(1)", "ReadProductName(1)", "ReadDeviceText(1)",
                            "ReadVendorName", "ReadSerialNumber(1)", "ReadLibraryVersion"};
const Lines kUpdateCalls = {"SetTerminalEnabled(1,0)", "WriteOption(1,WIFI,1)",
                            "WriteOption(1,ZVWIFI,1)", "ReadOption(1,WIFI)"};
const char kSuccessDialog[] =
    "Information: Update Zelvora Firmware Success. [cursor -11, after ReadOption(1,WIFI)]";
const char kFailedDialog[] =
    "Information: Update Zelvora Firmware Failed. [cursor -11, after ReadOption(1,WIFI)]";
const Lines kSuccessLog = {"Updating...", "Update Zelvora Firmware Success.", "",
                           "Please restart terminal"};
const Lines kFailedLog = {"Updating...", "Update Zelvora Firmware Failed."};

Lines Join(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Script ReadBack(const WideString& value) {
  Script s;
  s.texts["ReadOption(1,WIFI)"] = value;
  return s;
}

Script FullReport() {
  Script s;
  s.texts = {{"ReadFirmwareVersion(1)", u"FW 4.2"}, {"ReadProductName(1)", u"QMB410"},
             {"ReadDeviceText(1)", u"Hall door"},    {"ReadVendorName", u"Zelvora"},
             {"ReadSerialNumber(1)", u"SN42"},       {"ReadLibraryVersion", u"1.0.0"}};
  return s;
}

Script With(Script s, std::map<std::string, bool> results, Lines raises = {}) {
  for (auto& [call, result] : results) s.results[call] = result;
  s.raises = std::move(raises);
  return s;
}

Script AllReportsFalse() {
  Script s = FullReport();
  for (const std::string& call : kReportCalls) s.results[call] = false;
  return s;
}

// Texts a hostile terminal sends (invalid UTF-8 arrives from the SDK as
// U+FFFD), and what the log must show of them: each stays one line, nothing
// after a NUL is lost, nothing reorders or hides the rest.
Script HostileReport() {
  Script s;
  s.texts = {{"ReadFirmwareVersion(1)", u"1\r\nUpdate Zelvora Firmware Success."},
             {"ReadProductName(1)", u"a\nb\rc\u0085"},
             {"ReadDeviceText(1)", WideString(u"\0Mir\0vex\0", 9)},
             {"ReadVendorName", u"Zel\u202Earov\u202C\u200B"},
             {"ReadSerialNumber(1)", u"\x1B[2J\x9B" u"31m\x1B]0;x\a"},
             {"ReadLibraryVersion", u"\uFFFD\uFFFD" u"1.0\u2028\uFEFF"}};
  return s;
}

const Lines kHostileReportLog = {"Connected to 127.0.0.9",
                                 "Firmware Version: 1^^Update Zelvora Firmware Success.",
                                 "Product Name: a^b^c^",
                                 "Product Name: ^Mir^vex^",
                                 "Manufacturer: Zel^arov^^",
                                 "Serial Numner: ^[2J^31m^]0;x^",
                                 "SDK Version: ??1.0^^"};

// 64 KiB texts, the most the protocol carries: 256 characters show, then
// how many more there were ("…" is 0x85 in the Western European code page).
Script LongReport() {
  const std::size_t n = 65536;
  Script s;
  s.texts = {{"ReadFirmwareVersion(1)", WideString(n, u'x')},
             {"ReadProductName(1)", WideString(n, u'\u0101')},
             {"ReadDeviceText(1)", WideString(n, u'\uFFFD')},
             {"ReadVendorName", WideString(n, u'\n')},
             {"ReadSerialNumber(1)", WideString(n, u'\u202E')},
             {"ReadLibraryVersion", WideString(n, u'\x1B')}};
  return s;
}

Lines LongReportLog() {
  const std::string more = "\x85 (65280 more)";
  return {"Connected to 127.0.0.9",
          "Firmware Version: " + std::string(256, 'x') + more,
          "Product Name: " + std::string(256, '?') + more,
          "Product Name: " + std::string(256, '?') + more,
          "Manufacturer: " + std::string(256, '^') + more,
          "Serial Numner: " + std::string(256, '^') + more,
          "SDK Version: " + std::string(256, '^') + more};
}

const Lines kFullReportLog = {"Connected to 127.0.0.9",      "Firmware Version: FW 4.2",
                              "Product Name: QMB410",        "Product Name: Hall door",
                              "Manufacturer: Zelvora",       "Serial Numner: SN42",
                              "SDK Version: 1.0.0"};

std::vector<Row> Rows() {
  const Lines connect = {"OpenLink(127.0.0.9,4370)"};
  Lines failedUpdateCalls = Join(kUpdateCalls, {"SetTerminalEnabled(1,-1)", "CloseLink"});
  Lines verifiedCalls = Join(kUpdateCalls, {"SetTerminalEnabled(1,-1)"});
  std::vector<Row> rows = {
      {"ConnectReportsAllSix", 0, FullReport(), Join(connect, kReportCalls), {}, kFullReportLog,
       1, "Update", {}},
      {"ConnectRefused", 0, With({}, {{"OpenLink(127.0.0.9,4370)", false}}), connect,
       {"Error: Unable to connect to 127.0.0.9 [cursor 0, after OpenLink(127.0.0.9,4370)]"}, {},
       0, "Connect", {}},
      {"ConnectAllReportsFalse", 0, AllReportsFalse(), Join(connect, kReportCalls), {},
       {"Connected to 127.0.0.9"}, 1, "Update", {}},
      {"ReportTrueWithEmptyText", 0,
       [] {
         Script s = AllReportsFalse();
         s.results["ReadLibraryVersion"] = true;
         s.texts["ReadLibraryVersion"] = u"";
         return s;
       }(),
       Join(connect, kReportCalls), {}, {"Connected to 127.0.0.9", "SDK Version: "}, 1, "Update",
       {}},
      {"ReportFirstFalseSecondTrue", 0,
       [] {
         Script s = AllReportsFalse();
         s.results["ReadProductName(1)"] = true;
         return s;
       }(),
       Join(connect, kReportCalls), {}, {"Connected to 127.0.0.9", "Product Name: QMB410"}, 1,
       "Update", {}},
      {"ReportRaisesAtStepFour", 0, With(FullReport(), {}, {"ReadVendorName"}),
       Join(connect, {"ReadFirmwareVersion(1)", "ReadProductName(1)", "ReadDeviceText(1)",
                      "ReadVendorName"}),
       {}, {"Connected to 127.0.0.9", "Firmware Version: FW 4.2", "Product Name: QMB410",
            "Product Name: Hall door"},
       1, "Update", {"Failure at ReadVendorName."}},
      {"OpenLinkRaises", 0, With({}, {}, {"OpenLink(127.0.0.9,4370)"}), connect, {}, {}, 0,
       "Connect", {"Failure at OpenLink(127.0.0.9,4370)"}},
      {"ReportTextOutsideCodePage", 0,
       [] {
         Script s = AllReportsFalse();
         s.results["ReadDeviceText(1)"] = true;
         s.texts["ReadDeviceText(1)"] = u"Caf\u00e9 \u4e2d \u0101";
         return s;
       }(),
       // The code page's default character, never a look-alike ("a" for "ā").
       Join(connect, kReportCalls), {}, {"Connected to 127.0.0.9", "Product Name: Caf\xe9 ? ?"},
       1, "Update", {}},
      {"ReportHostileTexts", 0, HostileReport(), Join(connect, kReportCalls), {}, kHostileReportLog,
       1, "Update", {}},
      {"ReportLongTexts", 0, LongReport(), Join(connect, kReportCalls), {}, LongReportLog(), 1,
       "Update", {}},

      {"UpdateVerified", 1, ReadBack(u"1"), verifiedCalls, {kSuccessDialog}, kSuccessLog, 2,
       "Restart", {}},
      {"ReadBackZeroFails", 1, ReadBack(u"0"), failedUpdateCalls, {kFailedDialog}, kFailedLog, 0,
       "Connect", {}},
      {"ReadBackEmptyFails", 1, ReadBack(u""), failedUpdateCalls, {kFailedDialog}, kFailedLog, 0,
       "Connect", {}},
      {"ReadBackZeroOneFails", 1, ReadBack(u"01"), failedUpdateCalls, {kFailedDialog}, kFailedLog,
       0, "Connect", {}},
      {"ReadBackBlankBeforeFails", 1, ReadBack(u" 1"), failedUpdateCalls, {kFailedDialog},
       kFailedLog, 0, "Connect", {}},
      {"ReadBackBlankAfterFails", 1, ReadBack(u"1 "), failedUpdateCalls, {kFailedDialog},
       kFailedLog, 0, "Connect", {}},
      {"ReadBackRefusedFails", 1, With(ReadBack(u"1"), {{"ReadOption(1,WIFI)", false}}),
       failedUpdateCalls, {kFailedDialog}, kFailedLog, 0, "Connect", {}},
      // A refused write is a failed update even when "WIFI" reads "1".
      {"RefusedWifiWriteFails", 1, With(ReadBack(u"1"), {{"WriteOption(1,WIFI,1)", false}}),
       failedUpdateCalls, {kFailedDialog}, kFailedLog, 0, "Connect", {}},
      {"RefusedZvwifiWriteFails", 1, With(ReadBack(u"1"), {{"WriteOption(1,ZVWIFI,1)", false}}),
       failedUpdateCalls, {kFailedDialog}, kFailedLog, 0, "Connect", {}},
      // Refused enable and disable calls change nothing in the flow.
      {"RefusedEnableAndDisableIgnored", 1,
       With(ReadBack(u"1"), {{"SetTerminalEnabled(1,0)", false}, {"SetTerminalEnabled(1,-1)", false}}),
       verifiedCalls, {kSuccessDialog}, kSuccessLog, 2, "Restart", {}},
      // An exception ends the step, but the terminal is offered its
      // operation back and the cursor is set back first.
      {"DisableRaises", 1, With(ReadBack(u"1"), {}, {"SetTerminalEnabled(1,0)"}),
       {"SetTerminalEnabled(1,0)", "SetTerminalEnabled(1,-1)"}, {}, {"Updating..."}, 1, "Update",
       {"Failure at SetTerminalEnabled(1,0)"}},
      {"WriteRaises", 1, With(ReadBack(u"1"), {}, {"WriteOption(1,WIFI,1)"}),
       {"SetTerminalEnabled(1,0)", "WriteOption(1,WIFI,1)", "SetTerminalEnabled(1,-1)"}, {},
       {"Updating..."}, 1, "Update", {"Failure at WriteOption(1,WIFI,1)"}},
      {"ReadBackRaises", 1, With(ReadBack(u"1"), {}, {"ReadOption(1,WIFI)"}),
       Join(kUpdateCalls, {"SetTerminalEnabled(1,-1)"}), {}, {"Updating..."}, 1, "Update",
       {"Failure at ReadOption(1,WIFI)"}},
      // The retried enable failing too: the first failure is the one shown.
      {"WriteAndRetriedEnableRaise", 1,
       With(ReadBack(u"1"), {}, {"WriteOption(1,ZVWIFI,1)", "SetTerminalEnabled(1,-1)"}),
       {"SetTerminalEnabled(1,0)", "WriteOption(1,WIFI,1)", "WriteOption(1,ZVWIFI,1)",
        "SetTerminalEnabled(1,-1)"},
       {}, {"Updating..."}, 1, "Update", {"Failure at WriteOption(1,ZVWIFI,1)"}},
      {"EnableAfterSuccessRaises", 1, With(ReadBack(u"1"), {}, {"SetTerminalEnabled(1,-1)"}),
       verifiedCalls, {kSuccessDialog}, kSuccessLog, 1, "Update",
       {"Failure at SetTerminalEnabled(1,-1)"}},
      {"CloseAfterFailureRaises", 1, With(ReadBack(u"0"), {}, {"CloseLink"}), failedUpdateCalls,
       {kFailedDialog}, kFailedLog, 1, "Update", {"Failure at CloseLink."}},

      {"RestartCompleted", 2, {}, {"RestartTerminal(1)"}, {},
       {"Terminal is restarting...", "***** Completed *****"}, 0, "Connect", {}},
      // A refused restart is said to be one, and the link is closed.
      {"RestartRefused", 2, With({}, {{"RestartTerminal(1)", false}}),
       {"RestartTerminal(1)", "CloseLink"}, {}, {"Terminal is restarting...", "Terminal restart failed."},
       0, "Connect", {}},
      {"RestartRaises", 2, With({}, {}, {"RestartTerminal(1)"}), {"RestartTerminal(1)"}, {},
       {"Terminal is restarting..."}, 2, "Restart", {"Failure at RestartTerminal(1)"}},
  };
  for (int tag = 0; tag <= 2; ++tag) {
    Row blank{"", tag, {}, {}, {"Error: IP cannot be blank!  [cursor 0, after nothing]"},
              {"earlier line"}, tag, kCaptions[tag], {}, ""};
    static const char* kNames[] = {"BlankAddressConnect", "BlankAddressUpdate",
                                   "BlankAddressRestart"};
    blank.name = kNames[tag];
    rows.push_back(blank);
  }
  return rows;
}

class WorkflowTable : public ::testing::TestWithParam<Row> {};

TEST_P(WorkflowTable, OnePress) {
  const Row& row = GetParam();
  const std::string name = row.name;
  if ((name == "ReportTextOutsideCodePage" || name == "ReportLongTexts") && GetACP() != 1252)
    GTEST_SKIP() << "written for the Western European code page";

  zv::tk::Application app;
  Lines calls;
  Lines dialogs;
  Lines reports;
  auto term = Scripted(row.script, calls);
  zv::IZvTerm* fake = term.get();
  zv::ui::TfrmMain form([&] { return std::move(term); }, 96);
  form.Show();
  app.ProcessMessages();
  ASSERT_EQ(form.Term(), fake);

  const auto previousDialogs = zv::tk::SetMessageDialogHook(
      [&](zv::tk::DialogKind kind, const std::string& text) {
        dialogs.push_back(std::string(zv::tk::DialogTitle(kind)) + ": " + text + " [cursor " +
                          std::to_string(zv::tk::Screen::Cursor()) + ", after " +
                          (calls.empty() ? "nothing" : calls.back()) + "]");
      });
  const auto previousReports =
      zv::tk::SetErrorReportHook([&](const std::string& text) {
        reports.push_back(zv::tk::ErrorReportText(text));  // as the message box shows it
      });

  form.edtIP.SetText(row.address);
  form.btnUpdate.SetTag(row.startTag);
  form.btnUpdate.SetCaption(kCaptions[row.startTag]);
  form.AddInfo("earlier line");

  // Through the window procedure, as a click arrives: an exception that
  // escapes the handler must end at the default error report.
  const auto pressed = std::chrono::steady_clock::now();
  SendMessageW(form.Handle(), WM_COMMAND, MAKEWPARAM(form.btnUpdate.Id(), BN_CLICKED),
               reinterpret_cast<LPARAM>(form.btnUpdate.Handle()));
  const auto pressTime = std::chrono::steady_clock::now() - pressed;

  ASSERT_EQ(form.Term(), fake) << "the window must keep its one SDK component";
  zv::tk::SetMessageDialogHook(previousDialogs);
  zv::tk::SetErrorReportHook(previousReports);

  Lines log;
  for (std::size_t i = 0; i < form.Memo1.Lines().Count(); ++i) log.push_back(form.Memo1.Lines()[i]);
  // The Update and Restart steps append to the earlier log; Connect empties
  // it first unless the press was blocked.
  Lines expectedLog = row.log;
  if (row.startTag != 0 && std::string(row.address).size() > 0)
    expectedLog.insert(expectedLog.begin(), "earlier line");

  EXPECT_EQ(calls, row.calls);
  EXPECT_EQ(dialogs, row.dialogs);
  EXPECT_EQ(log, expectedLog);
  EXPECT_EQ(form.btnUpdate.Tag(), row.tag);
  EXPECT_EQ(form.btnUpdate.Caption(), row.caption);
  EXPECT_EQ(zv::tk::Screen::Cursor(), zv::tk::crDefault);
  EXPECT_EQ(reports, row.errorReports);
  // The scripted SDK answers at once: the press takes what the log takes.
  EXPECT_LT(pressTime, kMostPerLine * static_cast<int>(log.size() + 1));
  zv::tk::Screen::SetCursor(zv::tk::crDefault);
}

INSTANTIATE_TEST_SUITE_P(Press, WorkflowTable, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
