// The pass over a scripted component that gives its reasons as the SDK does:
// what each answer of the terminal makes of the result, and that the
// terminal is put back in operation on every way out once it was disabled.
#include "pass/pass.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/fakes/scripted_term.h"

namespace zv::pass {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using test::Answer;

// A healthy terminal with both options off, its calls named briefly:
// "SetTerminalEnabled(0)", "WriteOption(WIFI)", "ReadOption(ZVWIFI)",
// "RestartTerminal", "OpenLink", "ReadSerialNumber".
struct ScriptedTerm : test::ScriptedTerm {
  // Both options start at "0", so the pass has something to write and verify. Each identity read
  // answers with one letter, except the library version, which answers "1.0.0". That is what lets
  // the tests tell identity[0] "F" from identity[5] "1.0.0".
  ScriptedTerm() {
    options = {{"WIFI", "0"}, {"ZVWIFI", "0"}};
    texts = {{"ReadFirmwareVersion", u"F"}, {"ReadProductName", u"P"}, {"ReadDeviceText", u"D"},
             {"ReadVendorName", u"V"},      {"ReadSerialNumber", u"S"}, {"ReadLibraryVersion", u"1.0.0"}};
  }

  // Keeps only the calls that change the terminal: those starting with "Write" or "Set" (rfind at
  // position 0 is a starts-with test), plus "RestartTerminal". Reads, OpenLink and CloseLink are
  // dropped, so an empty result means the pass changed nothing.
  std::vector<std::string> Writes() const {
    std::vector<std::string> writes;
    for (const std::string& call : calls) {
      if (call.rfind("Write", 0) == 0 || call.rfind("Set", 0) == 0 || call == "RestartTerminal") {
        writes.push_back(call);
      }
    }
    return writes;
  }
};

// The healthy-pass test expects result.address to echo this text unchanged.
constexpr char kAddress[] = "127.0.0.1";

// The complete write order of a pass that ends in a restart. The terminal is taken out of
// operation, both options are written, the terminal is put back in operation, and only then is it
// restarted.
const std::vector<std::string> kFullPass = {
    "SetTerminalEnabled(0)", "WriteOption(WIFI)", "WriteOption(ZVWIFI)", "SetTerminalEnabled(-1)",
    "RestartTerminal"};

// Reduces the step results to their Step values, so a test can check the order of steps with
// ElementsAre without regard to outcomes or details.
std::vector<Step> StepsOf(const TerminalResult& result) {
  std::vector<Step> steps;
  for (const StepResult& step : result.steps) steps.push_back(step.step);
  return steps;
}

// The happy path runs all nine steps, each Done, with no failing step and no reason. CloseLink is
// still the last call after RestartTerminal.
TEST(EnablePass, AHealthyTerminalIsWrittenVerifiedEnabledAndRestarted) {
  ScriptedTerm term;
  const TerminalResult result = EnableWifi(term, kAddress, {});
  EXPECT_EQ(result.verdict, Verdict::Enabled);
  EXPECT_EQ(result.step, std::nullopt);
  EXPECT_FALSE(result.reason);
  EXPECT_EQ(result.address, "127.0.0.1");
  EXPECT_EQ(term.Writes(), kFullPass);
  // wifi is the value read before writing; wifi_after and zvwifi_after are the values read back
  // after both writes.
  EXPECT_EQ(result.wifi, "0");
  EXPECT_EQ(result.wifi_after, "1");
  EXPECT_EQ(result.zvwifi_after, "1");
  EXPECT_EQ(result.identity[0], "F");
  EXPECT_EQ(result.identity[5], "1.0.0");
  EXPECT_THAT(StepsOf(result), ElementsAre(Step::Connect, Step::Identity, Step::ReadOptions, Step::Disable,
                                           Step::WriteWifi, Step::WriteZvWifi, Step::Verify, Step::Enable,
                                           Step::Restart));
  for (const StepResult& step : result.steps) EXPECT_EQ(step.outcome, Outcome::Done) << StepName(step.step);
  EXPECT_EQ(term.calls.back(), "CloseLink");
}

// With restart off the pass still ends Enabled; only the final RestartTerminal is left out.
TEST(EnablePass, WithoutRestartTheTerminalIsNotRestarted) {
  ScriptedTerm term;
  PassOptions options;
  options.restart = false;
  EXPECT_EQ(EnableWifi(term, kAddress, options).verdict, Verdict::Enabled);
  EXPECT_THAT(term.calls, Not(Contains("RestartTerminal")));
}

// When both options already read "1" the pass writes nothing, not even the disable.
TEST(EnablePass, AnAlreadyEnabledTerminalIsLeftAloneUnlessForced) {
  ScriptedTerm term;
  term.options = {{"WIFI", "1"}, {"ZVWIFI", "1"}};
  EXPECT_EQ(EnableWifi(term, kAddress, {}).verdict, Verdict::AlreadyEnabled);
  EXPECT_THAT(term.Writes(), ElementsAre());

  // The same term is reused here. Writes() can equal kFullPass after this second pass only because
  // the first pass wrote nothing. The options still read "1", yet force makes the full write
  // sequence run.
  PassOptions force;
  force.force = true;
  EXPECT_EQ(EnableWifi(term, kAddress, force).verdict, Verdict::Enabled);
  EXPECT_EQ(term.Writes(), kFullPass);
}

// The comparison is on exact text. "1 ", "01" and an empty value do not count as on, and neither
// does one option on alone, so each of these pairs is written and ends Enabled.
TEST(EnablePass, OnlyBothOptionsOnCountAsAlreadyEnabled) {
  for (const auto& [wifi, zvwifi] : std::vector<std::pair<std::string, std::string>>{
           {"1", "0"}, {"0", "1"}, {"1 ", "1"}, {"01", "1"}, {"1", ""}}) {
    ScriptedTerm term;
    term.options = {{"WIFI", wifi}, {"ZVWIFI", zvwifi}};
    EXPECT_EQ(EnableWifi(term, kAddress, {}).verdict, Verdict::Enabled) << wifi << "/" << zvwifi;
  }
}

// Even when OpenLink is refused, CloseLink follows it. Nothing else is called, because the pass
// stops at Connect before any read or write.
TEST(EnablePass, NoLinkIsUnreachableWithTheReasonAndNothingElseIsCalled) {
  ScriptedTerm term;
  term.script["OpenLink"] = {Answer::Refuse};
  const TerminalResult result = EnableWifi(term, kAddress, {});
  EXPECT_EQ(result.verdict, Verdict::Unreachable);
  EXPECT_EQ(result.step, Step::Connect);
  EXPECT_EQ(result.reason.kind, SdkErrorKind::ConnectionRefused);
  EXPECT_THAT(term.calls, ElementsAre("OpenLink", "CloseLink"));
}

// One row per scripted failure: the call to script, the answer it gives, and the verdict, step,
// SDK reason kind and detail substring that the result must then show.
struct Failure {
  std::string call;
  Answer answer;
  Verdict verdict;
  Step step;
  SdkErrorKind reason;
  std::string detail;
};

// Every failure: the right verdict at the right step with the SDK's reason,
// never success, and the terminal in operation afterwards.
TEST(EnablePass, EachFailingStepIsNamedWithItsReasonAndTheTerminalIsEnabledAgain) {
  // A Refuse answer maps to Verdict::Refused. LoseLink and Raise map to Failed, and Raise is
  // reported as InvalidReply. Identity and option reads fail the whole pass when they lose the
  // link or raise. A refused identity read is treated differently, as the
  // ARefusedIdentityLineIsOnlyMissing test shows.
  const Failure cases[] = {
      {"ReadSerialNumber", Answer::LoseLink, Verdict::Failed, Step::Identity, SdkErrorKind::LinkLost, "the link was lost"},
      {"ReadFirmwareVersion", Answer::Raise, Verdict::Failed, Step::Identity, SdkErrorKind::InvalidReply, "invalid reply"},
      {"ReadOption(WIFI)", Answer::LoseLink, Verdict::Failed, Step::ReadOptions, SdkErrorKind::LinkLost, "the link was lost"},
      {"SetTerminalEnabled(0)", Answer::Refuse, Verdict::Refused, Step::Disable, SdkErrorKind::Refused, "refused by the terminal"},
      {"WriteOption(WIFI)", Answer::Refuse, Verdict::Refused, Step::WriteWifi, SdkErrorKind::Refused, "refused by the terminal"},
      {"WriteOption(ZVWIFI)", Answer::Refuse, Verdict::Refused, Step::WriteZvWifi, SdkErrorKind::Refused, "refused"},
      {"WriteOption(WIFI)", Answer::LoseLink, Verdict::Failed, Step::WriteWifi, SdkErrorKind::LinkLost, "the link was lost"},
      {"WriteOption(ZVWIFI)", Answer::Raise, Verdict::Failed, Step::WriteZvWifi, SdkErrorKind::InvalidReply, "invalid reply"},
      {"RestartTerminal", Answer::Refuse, Verdict::Refused, Step::Restart, SdkErrorKind::Refused, "refused"},
      {"RestartTerminal", Answer::LoseLink, Verdict::Failed, Step::Restart, SdkErrorKind::LinkLost, "the link was lost"},
  };
  for (const Failure& c : cases) {
    ScriptedTerm term;
    term.script[c.call] = {c.answer, 1};
    const TerminalResult result = EnableWifi(term, kAddress, {});
    EXPECT_EQ(result.verdict, c.verdict) << c.call;
    EXPECT_EQ(result.step, c.step) << c.call;
    EXPECT_EQ(result.reason.kind, c.reason) << c.call;
    EXPECT_THAT(result.detail, HasSubstr(c.detail)) << c.call;
    ASSERT_FALSE(result.steps.empty());
    // The first step whose outcome is not Done must be the failing step. This proves every step
    // recorded before it completed.
    const auto stopped = std::find_if(result.steps.begin(), result.steps.end(),
                                      [](const StepResult& s) { return s.outcome != Outcome::Done; });
    ASSERT_NE(stopped, result.steps.end()) << c.call;
    EXPECT_EQ(stopped->step, c.step) << c.call;
    // This holds for every row, including failures before the disable and the restart failures
    // after the enable.
    EXPECT_TRUE(term.enabled) << c.call;
    EXPECT_FALSE(result.left_disabled) << c.call;
  }
}

// The terminal's no to the disable means it stayed in operation; a disable
// that met no reply may have been done, so it is undone on a new link.
TEST(EnablePass, ADisableThatMetNoReplyIsUndoneButARefusedOneNeedNotBe) {
  // The lost link: one enable on it (no link, answered at once), one on a new link.
  const std::tuple<Answer, int, int> cases[] = {{Answer::Refuse, 0, 1}, {Answer::LoseLink, 2, 2}};
  // Each tuple gives an answer to the disable, then the expected number of SetTerminalEnabled(-1)
  // calls, then the expected number of OpenLink calls.
  for (const auto& [answer, enables, opens] : cases) {
    ScriptedTerm term;
    term.script["SetTerminalEnabled(0)"] = {answer, 1};
    const TerminalResult result = EnableWifi(term, kAddress, {});
    EXPECT_EQ(std::count(term.calls.begin(), term.calls.end(), "SetTerminalEnabled(-1)"), enables);
    EXPECT_EQ(std::count(term.calls.begin(), term.calls.end(), "OpenLink"), opens);
    EXPECT_FALSE(result.left_disabled);
  }
}

// A refused serial-number read only blanks identity[4]. Step index 1 (Identity) is marked Refused
// and names the call, while the pass goes on to end Enabled.
TEST(EnablePass, ARefusedIdentityLineIsOnlyMissing) {
  ScriptedTerm term;
  term.script["ReadSerialNumber"] = {Answer::Refuse};
  const TerminalResult result = EnableWifi(term, kAddress, {});
  EXPECT_EQ(result.verdict, Verdict::Enabled);
  EXPECT_EQ(result.identity[4], std::nullopt);
  EXPECT_EQ(result.identity[3], "V");
  EXPECT_EQ(result.steps.at(1).outcome, Outcome::Refused);
  EXPECT_THAT(result.steps.at(1).detail, HasSubstr("ReadSerialNumber"));
}

// A read-only key accepts the write but keeps "0". Verification fails with no SDK reason and an
// exact detail message. The terminal is enabled again but not restarted.
TEST(EnablePass, AWriteTheTerminalDidNotKeepFailsTheVerification) {
  for (const std::string key : {"WIFI", "ZVWIFI"}) {
    ScriptedTerm term;
    term.read_only = {key};
    const TerminalResult result = EnableWifi(term, kAddress, {});
    EXPECT_EQ(result.verdict, Verdict::Failed);
    EXPECT_EQ(result.step, Step::Verify);
    EXPECT_FALSE(result.reason) << "the SDK call succeeded; the value is wrong";
    EXPECT_EQ(result.detail, key + " reads back \"0\" after writing \"1\"");
    EXPECT_TRUE(term.enabled);
    EXPECT_THAT(term.calls, Not(Contains("RestartTerminal")));
  }
}

// Unlike a kept-back value, a refused read-back carries the SDK's Refused reason into the Verify
// failure.
TEST(EnablePass, ARefusedReadBackIsNotSuccess) {
  ScriptedTerm term;
  // The first read of WIFI (before writing) answers, the read-back is refused.
  term.script["ReadOption(WIFI)"] = {Answer::Refuse, 0, 2};
  const TerminalResult result = EnableWifi(term, kAddress, {});
  EXPECT_EQ(result.verdict, Verdict::Failed);
  EXPECT_EQ(result.step, Step::Verify);
  EXPECT_EQ(result.reason.kind, SdkErrorKind::Refused);
  EXPECT_THAT(result.detail, HasSubstr("WIFI reads back nothing"));
}

// After the link is lost at the first write, a second OpenLink carries the enable. The last
// recorded step is Enable, and it is Done.
TEST(EnablePass, ALostLinkIsReopenedToEnableTheTerminalAgain) {
  ScriptedTerm term;
  term.script["WriteOption(WIFI)"] = {Answer::LoseLink, 1};
  const TerminalResult result = EnableWifi(term, kAddress, {});
  EXPECT_THAT(term.calls, Contains("OpenLink").Times(2));
  EXPECT_EQ(term.Writes().back(), "SetTerminalEnabled(-1)");
  EXPECT_TRUE(term.enabled);
  EXPECT_FALSE(result.left_disabled);
  EXPECT_EQ(result.steps.back().step, Step::Enable);
  EXPECT_EQ(result.steps.back().outcome, Outcome::Done);
}

// An enable that stays refused is sent three times in all. The result is Refused at Enable with
// left_disabled set and a warning in the detail. No restart follows a failed enable.
TEST(EnablePass, ARefusedEnableIsRetriedOnANewLinkAndReportedWhenItStaysDisabled) {
  ScriptedTerm term;
  term.script["SetTerminalEnabled(-1)"] = {Answer::Refuse};
  const TerminalResult result = EnableWifi(term, kAddress, {});
  EXPECT_EQ(result.verdict, Verdict::Refused);
  EXPECT_EQ(result.step, Step::Enable);
  EXPECT_TRUE(result.left_disabled);
  EXPECT_THAT(result.detail, HasSubstr("may be out of operation"));
  EXPECT_THAT(term.calls, Contains("SetTerminalEnabled(-1)").Times(3));
  EXPECT_THAT(term.calls, Not(Contains("RestartTerminal")));
}

// The info pass reports Read and both option values and the serial number, and its Writes() is
// empty.
TEST(InfoPass, ReadsIdentityAndBothOptionsAndWritesNothing) {
  ScriptedTerm term;
  term.options = {{"WIFI", "1"}, {"ZVWIFI", "0"}};
  const TerminalResult result = ReadInfo(term, kAddress, 4370);
  EXPECT_EQ(result.verdict, Verdict::Read);
  EXPECT_EQ(result.wifi, "1");
  EXPECT_EQ(result.zvwifi, "0");
  EXPECT_EQ(result.identity[4], "S");
  EXPECT_THAT(term.Writes(), ElementsAre());
}

// A raising option read ends the info pass as Failed at ReadOptions, with this exact detail text,
// still without any write.
TEST(InfoPass, AnExceptionEndsThePassAsFailedWithItsReason) {
  ScriptedTerm term;
  term.script["ReadOption(ZVWIFI)"] = {Answer::Raise};
  const TerminalResult result = ReadInfo(term, kAddress, 4370);
  EXPECT_EQ(result.verdict, Verdict::Failed);
  EXPECT_EQ(result.step, Step::ReadOptions);
  EXPECT_EQ(result.reason.kind, SdkErrorKind::InvalidReply);
  EXPECT_EQ(result.detail, "the terminal sent an invalid reply");
  EXPECT_THAT(term.Writes(), ElementsAre());
}

// Every one of the eight verdicts must survive a name round trip. A trailing space is rejected, so
// names must match exactly.
TEST(Verdicts, NamesGoBothWays) {
  for (Verdict verdict : {Verdict::Read, Verdict::Enabled, Verdict::AlreadyEnabled, Verdict::WouldEnable,
                          Verdict::Refused, Verdict::Unreachable, Verdict::Failed, Verdict::Skipped}) {
    EXPECT_EQ(VerdictFromName(VerdictName(verdict)), verdict) << VerdictName(verdict);
  }
  EXPECT_EQ(VerdictFromName("enabled "), std::nullopt);
}

}  // namespace
}  // namespace zv::pass
