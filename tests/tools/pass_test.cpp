// The pass over a scripted component: what each answer of the terminal makes
// of the result, and that the terminal is put back in operation on every way
// out once it has been disabled.
#include "tools/zvfleet/pass.h"

#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "protocol/utf.h"

namespace zv::fleet {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// How a scripted call ends: Ok succeeds, Refuse returns false, LoseLink also drops the link, and
// Raise throws EOleException.
enum class Answer { Ok, Refuse, LoseLink, Raise };

// Calls are named as "SetTerminalEnabled(0)", "WriteOption(WIFI)",
// "ReadOption(ZVWIFI)", "RestartTerminal", "OpenLink"; a scripted answer
// applies to `times` calls of that name (all, if 0) from call number `from`.
class ScriptedTerm : public IZvTerm {
 public:
  // times 0 applies the answer to every call from number from on. For example, {Refuse, 0, 2}
  // refuses the second and later calls, and {LoseLink, 1} affects only the first call.
  struct Script {
    Answer answer;
    int times = 0;
    int from = 1;
  };
  std::map<std::string, Script> script;
  // Both options start as "0", so a default pass has to write them.
  std::map<std::string, std::string> options = {{"WIFI", "0"}, {"ZVWIFI", "0"}};
  // Writes to these keys are accepted but not stored, so their read-back still shows the old
  // value.
  std::set<std::string> read_only;
  std::vector<std::string> calls;
  bool link = false;
  bool enabled = true;

  WordBool OpenLink(const WideString&, std::int32_t) override {
    if (!Go("OpenLink")) return kFalse;
    link = true;
    return kTrue;
  }
  void CloseLink() override {
    calls.push_back("CloseLink");
    link = false;
  }
  WordBool SetTerminalEnabled(std::int32_t, std::int32_t flag) override {
    // Any nonzero flag is recorded under the name "SetTerminalEnabled(-1)".
    if (!Go(flag ? "SetTerminalEnabled(-1)" : "SetTerminalEnabled(0)")) return kFalse;
    enabled = flag != 0;
    return kTrue;
  }
  WordBool WriteOption(std::int32_t, const WideString& key, const WideString& value) override {
    const std::string name = proto::Utf16ToUtf8(key);
    if (!Go("WriteOption(" + name + ")")) return kFalse;
    if (read_only.count(name) == 0) options[name] = proto::Utf16ToUtf8(value);
    return kTrue;
  }
  WordBool ReadOption(std::int32_t, const WideString& key, WideString& value) override {
    value.clear();
    const std::string name = proto::Utf16ToUtf8(key);
    if (!Go("ReadOption(" + name + ")")) return kFalse;
    // Reading an unknown key inserts it with an empty value and returns "".
    value = proto::Utf8ToUtf16(options[name]);
    return kTrue;
  }
  WordBool RestartTerminal(std::int32_t) override {
    if (!Go("RestartTerminal")) return kFalse;
    // A restart drops the link, just as the real terminal would go away.
    link = false;
    return kTrue;
  }
  // The identity reads bypass Go, so they are never recorded in calls and cannot be scripted. They
  // only need an open link.
  WordBool ReadFirmwareVersion(std::int32_t, WideString& text) override { return Info("F", text); }
  WordBool ReadProductName(std::int32_t, WideString& text) override { return Info("P", text); }
  WordBool ReadDeviceText(std::int32_t, WideString& text) override { return Info("D", text); }
  WordBool ReadVendorName(WideString& text) override { return Info("V", text); }
  WordBool ReadSerialNumber(std::int32_t, WideString& text) override { return Info("S", text); }
  WordBool ReadLibraryVersion(WideString& text) override {
    text = u"1.0.0";
    return kTrue;
  }

  // Keeps only the calls that change the terminal: writes, enable and disable, and restarts. Reads
  // and link calls are dropped.
  std::vector<std::string> Writes() const {
    std::vector<std::string> writes;
    for (const std::string& call : calls) {
      if (call.rfind("Write", 0) == 0 || call.rfind("Set", 0) == 0 || call == "RestartTerminal") {
        writes.push_back(call);
      }
    }
    return writes;
  }

 private:
  // Every call is recorded and counted before anything else. So its number counts calls made
  // without a link too, and a scripted range is reckoned over all of them.
  bool Go(const std::string& name) {
    calls.push_back(name);
    const int number = ++counts_[name];
    Answer answer = Answer::Ok;
    auto entry = script.find(name);
    if (entry != script.end()) {
      const Script& s = entry->second;
      // With {Refuse, 1} and from 1: call 1 meets 1 >= 1 and 1 < 2 and is refused, while call 2
      // fails 2 < 2 and gets Ok.
      if (number >= s.from && (s.times == 0 || number < s.from + s.times)) answer = s.answer;
    }
    // Without a link, every call except OpenLink fails whatever the script says.
    if (name != "OpenLink" && !link) return false;
    switch (answer) {
      case Answer::Ok: return true;
      case Answer::Refuse: return false;
      case Answer::LoseLink: link = false; return false;
      case Answer::Raise: throw EOleException(kStatusFail, u"The terminal sent an invalid reply");
    }
    return false;
  }

  std::map<std::string, int> counts_;

  WordBool Info(const char* text, WideString& out) {
    out.clear();
    if (!link) return kFalse;
    out = proto::Utf8ToUtf16(text);
    return kTrue;
  }
};

constexpr Ipv4 kAddress = 0x7F000001;

// The order a full pass must write in: disable, both options, enable, then restart.
const std::vector<std::string> kFullPass = {
    "SetTerminalEnabled(0)", "WriteOption(WIFI)", "WriteOption(ZVWIFI)", "SetTerminalEnabled(-1)",
    "RestartTerminal"};

TEST(EnablePass, AHealthyTerminalIsWrittenVerifiedEnabledAndRestarted) {
  ScriptedTerm term;
  const TerminalResult result = EnableWifi(term, kAddress, {});
  EXPECT_EQ(result.verdict, Verdict::Enabled);
  EXPECT_EQ(result.step, "");
  EXPECT_EQ(result.address, "127.0.0.1");
  EXPECT_EQ(term.Writes(), kFullPass);
  EXPECT_EQ(result.wifi, "0");
  EXPECT_EQ(result.wifi_after, "1");
  EXPECT_EQ(result.zvwifi_after, "1");
  EXPECT_EQ(result.identity[0], "F");
  EXPECT_EQ(result.identity[5], "1.0.0");
  // The link is closed as the very last call.
  EXPECT_EQ(term.calls.back(), "CloseLink");
}

TEST(EnablePass, WithoutRestartTheTerminalIsNotRestarted) {
  ScriptedTerm term;
  PassOptions options;
  options.restart = false;
  EXPECT_EQ(EnableWifi(term, kAddress, options).verdict, Verdict::Enabled);
  EXPECT_THAT(term.calls, Not(Contains("RestartTerminal")));
}

TEST(EnablePass, AnAlreadyEnabledTerminalIsLeftAloneUnlessForced) {
  ScriptedTerm term;
  term.options = {{"WIFI", "1"}, {"ZVWIFI", "1"}};
  EXPECT_EQ(EnableWifi(term, kAddress, {}).verdict, Verdict::AlreadyEnabled);
  EXPECT_THAT(term.Writes(), ElementsAre());

  PassOptions force;
  force.force = true;
  // force rewrites both options and runs the whole pass even when both already read "1".
  EXPECT_EQ(EnableWifi(term, kAddress, force).verdict, Verdict::Enabled);
  EXPECT_EQ(term.Writes(), kFullPass);
}

TEST(EnablePass, OnlyBothOptionsOnCountAsAlreadyEnabled) {
  for (const auto& [wifi, zvwifi] : std::vector<std::pair<std::string, std::string>>{
           {"1", "0"}, {"0", "1"}, {"1 ", "1"}, {"01", "1"}, {"1", ""}}) {
    ScriptedTerm term;
    term.options = {{"WIFI", wifi}, {"ZVWIFI", zvwifi}};
    EXPECT_EQ(EnableWifi(term, kAddress, {}).verdict, Verdict::Enabled) << wifi << "/" << zvwifi;
  }
}

TEST(EnablePass, NoLinkIsUnreachableAndNothingElseIsCalled) {
  ScriptedTerm term;
  term.script["OpenLink"] = {Answer::Refuse};
  const TerminalResult result = EnableWifi(term, kAddress, {});
  EXPECT_EQ(result.verdict, Verdict::Unreachable);
  EXPECT_EQ(result.step, "connect");
  // CloseLink is called even after the open failed, and nothing is read or written.
  EXPECT_THAT(term.calls, ElementsAre("OpenLink", "CloseLink"));
}

struct Failure {
  std::string call;
  Answer answer;
  Verdict verdict;
  std::string step;
  std::string detail;
};

// Every failure from the disable on: the right verdict at the right step,
// never success, and the terminal in operation afterwards.
TEST(EnablePass, EachFailingStepIsNamedAndTheTerminalIsEnabledAgain) {
  const Failure cases[] = {
      {"SetTerminalEnabled(0)", Answer::Refuse, Verdict::Refused, "disable", "refused by the terminal"},
      {"WriteOption(WIFI)", Answer::Refuse, Verdict::Refused, "write WIFI", "refused by the terminal"},
      {"WriteOption(ZVWIFI)", Answer::Refuse, Verdict::Refused, "write ZVWIFI", "refused"},
      {"WriteOption(WIFI)", Answer::LoseLink, Verdict::Failed, "write WIFI", "the link was lost"},
      {"WriteOption(ZVWIFI)", Answer::Raise, Verdict::Failed, "write ZVWIFI", "The terminal sent an invalid reply"},
      {"ReadOption(WIFI)", Answer::LoseLink, Verdict::Failed, "read options", "the link was lost"},
      {"RestartTerminal", Answer::Refuse, Verdict::Refused, "restart", "refused"},
      {"RestartTerminal", Answer::LoseLink, Verdict::Failed, "restart", "the link was lost"},
  };
  for (const Failure& c : cases) {
    ScriptedTerm term;
    // Only the first call of that name fails, so the later calls that put the terminal back in
    // operation can succeed.
    term.script[c.call] = {c.answer, 1};
    const TerminalResult result = EnableWifi(term, kAddress, {});
    EXPECT_EQ(result.verdict, c.verdict) << c.call;
    EXPECT_EQ(result.step, c.step) << c.call;
    EXPECT_THAT(result.detail, HasSubstr(c.detail)) << c.call;
    EXPECT_TRUE(term.enabled) << c.call;
    // The terminal was enabled again, so the result does not report it as left disabled.
    EXPECT_FALSE(result.left_disabled) << c.call;
  }
}

TEST(EnablePass, AWriteTheTerminalDidNotKeepFailsTheVerification) {
  for (const std::string key : {"WIFI", "ZVWIFI"}) {
    ScriptedTerm term;
    // The write of this key is accepted but not kept, so its read-back shows "0" and the
    // verification fails.
    term.read_only = {key};
    const TerminalResult result = EnableWifi(term, kAddress, {});
    EXPECT_EQ(result.verdict, Verdict::Failed);
    EXPECT_EQ(result.step, "verify");
    EXPECT_EQ(result.detail, key + " reads back \"0\" after writing \"1\"");
    EXPECT_TRUE(term.enabled);
    EXPECT_THAT(term.calls, Not(Contains("RestartTerminal")));
  }
}

TEST(EnablePass, ARefusedReadBackIsNotSuccess) {
  ScriptedTerm term;
  // The first read of WIFI (before writing) answers, the read-back is refused.
  term.script["ReadOption(WIFI)"] = {Answer::Refuse, 0, 2};
  const TerminalResult result = EnableWifi(term, kAddress, {});
  EXPECT_EQ(result.verdict, Verdict::Failed);
  EXPECT_EQ(result.step, "verify");
  EXPECT_THAT(result.detail, HasSubstr("WIFI reads back nothing"));
}

TEST(EnablePass, ALostLinkIsReopenedToEnableTheTerminalAgain) {
  ScriptedTerm term;
  term.script["WriteOption(WIFI)"] = {Answer::LoseLink, 1};
  EnableWifi(term, kAddress, {});
  // The second OpenLink is the new link opened to enable the terminal again after the write lost
  // the old one.
  EXPECT_THAT(term.calls, Contains("OpenLink").Times(2));
  EXPECT_EQ(term.Writes().back(), "SetTerminalEnabled(-1)");
  EXPECT_TRUE(term.enabled);
}

TEST(EnablePass, ARefusedEnableIsRetriedOnANewLinkAndReportedWhenItStaysDisabled) {
  ScriptedTerm term;
  term.script["SetTerminalEnabled(-1)"] = {Answer::Refuse};
  const TerminalResult result = EnableWifi(term, kAddress, {});
  EXPECT_EQ(result.verdict, Verdict::Refused);
  EXPECT_EQ(result.step, "enable");
  EXPECT_TRUE(result.left_disabled);
  EXPECT_THAT(result.detail, HasSubstr("may be out of operation"));
  // The enable is refused every time (times 0), and the test expects exactly three attempts before
  // the pass gives up.
  EXPECT_THAT(term.calls, Contains("SetTerminalEnabled(-1)").Times(3));
  EXPECT_THAT(term.calls, Not(Contains("RestartTerminal")));
}

TEST(InfoPass, ReadsIdentityAndBothOptionsAndWritesNothing) {
  ScriptedTerm term;
  term.options = {{"WIFI", "1"}, {"ZVWIFI", "0"}};
  // 4370 is passed here as ReadInfo's third argument.
  const TerminalResult result = ReadInfo(term, kAddress, 4370);
  EXPECT_EQ(result.verdict, Verdict::Read);
  EXPECT_EQ(result.wifi, "1");
  EXPECT_EQ(result.zvwifi, "0");
  EXPECT_EQ(result.identity[4], "S");
  EXPECT_THAT(term.Writes(), ElementsAre());
}

TEST(InfoPass, AnExceptionEndsThePassAsFailedWithItsMessage) {
  ScriptedTerm term;
  // Every ZVWIFI read throws, and the exception's message becomes the result's detail.
  term.script["ReadOption(ZVWIFI)"] = {Answer::Raise};
  const TerminalResult result = ReadInfo(term, kAddress, 4370);
  EXPECT_EQ(result.verdict, Verdict::Failed);
  EXPECT_EQ(result.step, "read options");
  EXPECT_EQ(result.detail, "The terminal sent an invalid reply");
  EXPECT_THAT(term.Writes(), ElementsAre());
}

}  // namespace
}  // namespace zv::fleet
