// A stand-in for the SDK component that answers as the test scripts it and
// records every call, so that a test can say what the caller asked of the
// terminal and what became of each answer without a terminal on the wire.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sdk/zvterm_sdk.h"

namespace zv::test {

// How the fake answers a call. Refuse, LoseLink and Raise give the reasons
// the SDK gives (LastError); Raise throws "Failure at <call>".
enum class Answer { Ok, Refuse, LoseLink, Raise };

// How calls are named in the record and in the script, so each test can
// speak at the level it cares about.
enum class CallNames {
  Short,  // "OpenLink", "SetTerminalEnabled(0)", "WriteOption(WIFI)", "ReadSerialNumber"
  Full,   // every argument: "OpenLink(127.0.0.9,4370)", "WriteOption(1,ZVWIFI,1)"
};

class ScriptedTerm : public IZvTerm {
 public:
  // A scripted answer applies to `times` calls of that name (all, if 0) from
  // call number `from`.
  struct Script {
    Answer answer;
    int times = 0;
    int from = 1;
  };

  explicit ScriptedTerm(CallNames names = CallNames::Short);
  // Records into `record`, which outlives the fake when a window owns it.
  ScriptedTerm(CallNames names, std::vector<std::string>& record);
  ScriptedTerm(const ScriptedTerm&) = delete;
  ScriptedTerm& operator=(const ScriptedTerm&) = delete;

  std::map<std::string, Script> script;  // by call name
  Answer otherwise = Answer::Ok;         // for the calls the script does not name
  std::map<std::string, WideString> texts;     // what a read answers, by call name
  // The terminal's options: a write of one it has is kept unless read-only;
  // a read without a scripted text answers from here.
  std::map<std::string, std::string> options;
  std::set<std::string> read_only;
  // Whether calls over the link fail with no link open, as the SDK's do. A
  // window test that starts in the middle of the workflow turns it off.
  bool needs_link = true;
  bool link = false;
  bool enabled = true;
  std::vector<std::string>& calls;

  WordBool OpenLink(const WideString& address, std::int32_t port) override;
  void CloseLink() override;
  WordBool SetTerminalEnabled(std::int32_t machine, std::int32_t flag) override;
  WordBool WriteOption(std::int32_t machine, const WideString& key, const WideString& value) override;
  WordBool ReadOption(std::int32_t machine, const WideString& key, WideString& value) override;
  WordBool RestartTerminal(std::int32_t machine) override;
  WordBool ReadFirmwareVersion(std::int32_t machine, WideString& text) override;
  WordBool ReadProductName(std::int32_t machine, WideString& text) override;
  WordBool ReadDeviceText(std::int32_t machine, WideString& text) override;
  WordBool ReadVendorName(WideString& text) override;
  WordBool ReadSerialNumber(std::int32_t machine, WideString& text) override;
  WordBool ReadLibraryVersion(WideString& text) override;
  SdkError LastError() const override { return error_; }

 private:
  std::string Name(const std::string& call, std::int32_t machine, const std::string& args = {}) const;
  bool Answered(const std::string& name, bool over_link = true);
  Answer AnswerFor(const std::string& name);
  bool Fail(SdkError error);
  WordBool Read(const std::string& name, WideString& out, bool over_link = true);

  CallNames names_;
  std::vector<std::string> own_calls_;
  std::map<std::string, int> counts_;
  SdkError error_;
};

// A component that refuses everything, for window tests in which no call
// may reach a terminal at all; `record` shows any that did.
std::unique_ptr<ScriptedTerm> RefusingTerm(std::vector<std::string>& record);

}  // namespace zv::test
