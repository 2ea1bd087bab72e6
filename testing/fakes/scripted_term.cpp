/*
 * Implements the SDK interface for tests, recording each call's name and answering from a script
 * instead of a terminal. Every call passes through Answered, which records and counts the name,
 * checks the link and applies the scripted answer; reads add scripted text through Read. The
 * record is the fake's own vector or one the caller owns.
 */
#include "testing/fakes/scripted_term.h"

#include <string>

#include "text/utf.h"
#include "protocol/wire.h"

namespace zv::test {

ScriptedTerm::ScriptedTerm(CallNames names) : calls(own_calls_), names_(names) {}

ScriptedTerm::ScriptedTerm(CallNames names, std::vector<std::string>& record)
    : calls(record), names_(names) {}

WordBool ScriptedTerm::OpenLink(const WideString& address, std::int32_t port) {
  const std::string name = names_ == CallNames::Full
                               ? "OpenLink(" + text::Utf16ToUtf8(address) + "," + std::to_string(port) + ")"
                               : "OpenLink";
  // OpenLink works with no link open, and a scripted Refuse on it surfaces as ConnectionRefused.
  if (!Answered(name, false)) return kFalse;
  link = true;
  return kTrue;
}

void ScriptedTerm::CloseLink() {
  Answered("CloseLink", false);
  link = false;
  error_ = {};
}

// In Short names any nonzero flag is recorded as -1, so flag 1 gives SetTerminalEnabled(-1). In
// Full names the flag is kept, giving SetTerminalEnabled(1,1) for machine 1.
WordBool ScriptedTerm::SetTerminalEnabled(std::int32_t machine, std::int32_t flag) {
  // Briefly, any nonzero flag is the -1 the tools pass.
  const std::string args = names_ == CallNames::Full ? std::to_string(flag) : flag ? "-1" : "0";
  if (!Answered(Name("SetTerminalEnabled", machine, args))) return kFalse;
  enabled = flag != 0;
  return kTrue;
}

WordBool ScriptedTerm::WriteOption(std::int32_t machine, const WideString& key, const WideString& value) {
  const std::string option = text::Utf16ToUtf8(key);
  const std::string text = text::Utf16ToUtf8(value);
  const std::string args = names_ == CallNames::Full ? option + "," + text : option;
  if (!Answered(Name("WriteOption", machine, args))) return kFalse;
  // Only keys already held are stored; a write to an unknown or read-only key still succeeds but
  // changes nothing.
  if (options.count(option) != 0 && read_only.count(option) == 0) options[option] = text;
  return kTrue;
}

WordBool ScriptedTerm::ReadOption(std::int32_t machine, const WideString& key, WideString& value) {
  const std::string option = text::Utf16ToUtf8(key);
  const std::string name = Name("ReadOption", machine, option);
  if (!Read(name, value)) return kFalse;
  const auto stored = options.find(option);
  // A scripted text wins, then the stored option; a key in neither answers empty.
  if (texts.count(name) == 0 && stored != options.end()) value = text::Utf8ToUtf16(stored->second);
  return kTrue;
}

WordBool ScriptedTerm::RestartTerminal(std::int32_t machine) {
  if (!Answered(Name("RestartTerminal", machine))) return kFalse;
  // Later calls fail with NoLink until OpenLink succeeds again, while needs_link holds.
  link = false;
  return kTrue;
}

WordBool ScriptedTerm::ReadFirmwareVersion(std::int32_t machine, WideString& text) {
  return Read(Name("ReadFirmwareVersion", machine), text);
}
WordBool ScriptedTerm::ReadProductName(std::int32_t machine, WideString& text) {
  return Read(Name("ReadProductName", machine), text);
}
WordBool ScriptedTerm::ReadDeviceText(std::int32_t machine, WideString& text) {
  return Read(Name("ReadDeviceText", machine), text);
}
WordBool ScriptedTerm::ReadVendorName(WideString& text) { return Read("ReadVendorName", text); }
WordBool ScriptedTerm::ReadSerialNumber(std::int32_t machine, WideString& text) {
  return Read(Name("ReadSerialNumber", machine), text);
}
// The SDK answers this one itself, link or no link.
WordBool ScriptedTerm::ReadLibraryVersion(WideString& text) { return Read("ReadLibraryVersion", text, false); }

std::string ScriptedTerm::Name(const std::string& call, std::int32_t machine, const std::string& args) const {
  if (names_ == CallNames::Short) return args.empty() ? call : call + "(" + args + ")";
  return call + "(" + std::to_string(machine) + (args.empty() ? "" : "," + args) + ")";
}

bool ScriptedTerm::Answered(const std::string& name, bool over_link) {
  calls.push_back(name);
  error_ = {};
  const Answer answer = AnswerFor(name);
  // Every call is recorded and counted first, even one that fails here. The missing link is
  // checked before the scripted answer is used.
  if (over_link && needs_link && !link) return Fail({SdkErrorKind::NoLink});
  switch (answer) {
    case Answer::Ok: return true;
    case Answer::Refuse:
      return Fail(name.rfind("OpenLink", 0) == 0 ? SdkError{SdkErrorKind::ConnectionRefused}
                                                 : SdkError{SdkErrorKind::Refused, proto::Status::Refused});
    case Answer::LoseLink:
      link = false;
      return Fail({SdkErrorKind::LinkLost});
    case Answer::Raise:
      link = false;
      error_ = {SdkErrorKind::InvalidReply};
      throw EOleException(kStatusFail, u"Failure at " + text::Utf8ToUtf16(name));
  }
  return false;
}

Answer ScriptedTerm::AnswerFor(const std::string& name) {
  const int number = ++counts_[name];
  const auto entry = script.find(name);
  if (entry == script.end()) return otherwise;
  const Script& s = entry->second;
  // With from 2 and times 1, call 1 answers Ok, call 2 the scripted answer, and call 3 on Ok.
  // Times 0 covers every call from `from` on. Calls before `from` answer Ok, not otherwise.
  const bool applies = number >= s.from && (s.times == 0 || number < s.from + s.times);
  return applies ? s.answer : Answer::Ok;
}

bool ScriptedTerm::Fail(SdkError error) {
  error_ = error;
  return false;
}

WordBool ScriptedTerm::Read(const std::string& name, WideString& out, bool over_link) {
  // Cleared first, so a failed read leaves the output empty.
  out.clear();
  if (!Answered(name, over_link)) return kFalse;
  const auto text = texts.find(name);
  if (text != texts.end()) out = text->second;
  return kTrue;
}

std::unique_ptr<ScriptedTerm> RefusingTerm(std::vector<std::string>& record) {
  auto term = std::make_unique<ScriptedTerm>(CallNames::Full, record);
  // Since OpenLink never opens a link, calls over the link fail with NoLink rather than Refused.
  term->otherwise = Answer::Refuse;
  return term;
}

}  // namespace zv::test
