#include "pass.h"

#include <chrono>
#include <exception>
#include <functional>

#include "text/utf.h"

namespace zv::pass {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kVerdictNames[] = {"read",        "enabled",       "already enabled", "would enable",
                                         "refused",     "unreachable",   "failed",          "skipped",
                                         "wrong machine number", "slow", "partly written", "interrupted",
                                         "wrong key",   "needs a key",   "has no key",      "key set",
                                         "key already set"};
static_assert(std::size(kVerdictNames) == static_cast<std::size_t>(Verdict::KeyAlreadySet) + 1,
              "a name for every verdict, in its order");

// The one rule of operations.h, on a value as the tools keep it (UTF-8).
bool IsOn(const std::optional<std::string>& value) { return value && pass::IsOn(text::Utf8ToUtf16(*value)); }

std::string Shown(const std::optional<std::string>& value) {
  return value ? "\"" + *value + "\"" : "nothing (the read was refused)";
}

// Why OpenLink failed decides between "nothing there" and a terminal that
// is there but will not or cannot talk to us.
Verdict ConnectVerdict(SdkErrorKind kind) {
  switch (kind) {
    case SdkErrorKind::Refused: return Verdict::Refused;
    case SdkErrorKind::OtherVersion:
    case SdkErrorKind::InvalidReply: return Verdict::Failed;
    case SdkErrorKind::WrongKey: return Verdict::WrongKey;
    case SdkErrorKind::NeedsKey: return Verdict::NeedsKey;
    case SdkErrorKind::TerminalHasNoKey: return Verdict::HasNoKey;
    default: return Verdict::Unreachable;
  }
}

// One terminal's pass. Each step is begun before its calls run, so a
// refusal, a lost link or an exception is reported against the step it hit,
// with the reason the SDK gave for that very call.
class Pass {
 public:
  Pass(IZvTerm& term, const std::string& address, std::int32_t port, TerminalResult& result)
      : term_(term), target_{text::Utf8ToUtf16(address), port}, result_(result) {
    result_.address = address;
  }

  void Run(const std::function<void()>& body) {
    const Clock::time_point start = Clock::now();
    try {
      body();
    } catch (const std::exception& error) {
      // The SDK says why before it raises; a stand-in that cannot leaves
      // the exception's own words.
      const SdkError reason = term_.LastError();
      Stop(reason.kind == SdkErrorKind::Refused ? Verdict::Refused : Verdict::Failed, reason,
           reason ? SdkErrorText(reason) : std::string(error.what()));
    }
    if (disabled_) EnableAgain();
    term_.CloseLink();
    result_.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }

  void Info() {
    if (!Connect()) return;
    if (!ReadIdentity() || !ReadOptions()) return;
    Done(Verdict::Read);
  }

  void Plan() {
    if (!Connect()) return;
    if (!ReadIdentity() || !ReadOptions()) return;
    if (Current().outcome == Outcome::Refused) {
      return Stop(Verdict::Refused, Current().reason, Current().detail);
    }
    Done(IsOn(result_.wifi) && IsOn(result_.zvwifi) ? Verdict::AlreadyEnabled : Verdict::WouldEnable);
  }

  void EnableWifi(const PassOptions& options) {
    if (!Connect()) return;
    if (!ReadIdentity() || !ReadOptions()) return;
    // A terminal that already has both options on is left alone: disabling
    // and restarting a working terminal would take it out of service for
    // nothing, and so a second run over the same site changes nothing.
    if (!options.force && IsOn(result_.wifi) && IsOn(result_.zvwifi)) {
      return Done(Verdict::AlreadyEnabled);
    }
    if (!Write() || !Verify()) return;
    Begin(Step::Enable);
    if (!Accepted(EnableTerminal(term_))) return;
    disabled_ = false;
    if (options.restart) {
      Begin(Step::Restart);
      if (!Accepted(RestartTerminal(term_))) return;
    }
    Done(Verdict::Enabled);
  }

 private:
  void Begin(Step step) { result_.steps.push_back(StepResult{step, Outcome::Done, {}, {}}); }
  StepResult& Current() { return result_.steps.back(); }

  void Done(Verdict verdict) {
    result_.verdict = verdict;
    result_.step.reset();
    result_.reason = {};
    result_.detail.clear();
  }

  void Stop(Verdict verdict, SdkError reason, const std::string& detail) {
    if (result_.steps.empty()) Begin(Step::Connect);
    StepResult& step = Current();
    step.outcome = verdict == Verdict::Refused ? Outcome::Refused : Outcome::Failed;
    step.reason = reason;
    step.detail = detail;
    result_.verdict = verdict;
    result_.step = step.step;
    result_.reason = reason;
    result_.detail = detail;
  }

  // Stops on a failed call with the SDK's reason for it.
  bool Accepted(WordBool ok) {
    if (ok) return true;
    const SdkError reason = term_.LastError();
    Stop(reason.kind == SdkErrorKind::Refused ? Verdict::Refused : Verdict::Failed, reason, Words(reason));
    return false;
  }

  static std::string Words(const SdkError& reason) {
    return reason ? SdkErrorText(reason) : "the call failed and the component gave no reason";
  }

  bool Connect() {
    Begin(Step::Connect);
    if (OpenLink(term_, target_)) return true;
    const SdkError reason = term_.LastError();
    Stop(ConnectVerdict(reason.kind), reason, reason ? SdkErrorText(reason) : "no link could be opened");
    return false;
  }

  // A read the terminal refused is only missing, as in the window's report
  // and option reads; it is noted on the step, which goes on. Anything else
  // (a lost link, no reply) ends the pass at this step.
  bool Read(const std::function<WordBool(WideString&)>& read, const char* what,
            std::optional<std::string>& value) {
    WideString text;
    if (read(text)) {
      value = text::Utf16ToUtf8(text);
      return true;
    }
    const SdkError reason = term_.LastError();
    if (reason && reason.kind != SdkErrorKind::Refused) {
      Stop(Verdict::Failed, reason, Words(reason));
      return false;
    }
    if (Current().outcome == Outcome::Done) {
      Current().outcome = Outcome::Refused;
      Current().reason = reason;
      Current().detail = std::string(what) + ": " + Words(reason);
    }
    return true;
  }

  bool ReadIdentity() {
    Begin(Step::Identity);
    for (std::size_t i = 0; i < kIdentityCount; ++i) {
      const IdentityQuery& query = kIdentity[i];
      if (!Read([&](WideString& text) { return query.read(term_, text); }, query.operation,
                result_.identity[i]))
        return false;
    }
    return true;
  }

  bool ReadOption(const char16_t* key, const char* what, std::optional<std::string>& value) {
    return Read([&](WideString& text) { return pass::ReadOption(term_, key, text); }, what, value);
  }

  bool ReadOptions() {
    Begin(Step::ReadOptions);
    return ReadOption(kWifi, "WIFI", result_.wifi) && ReadOption(kZvWifi, "ZVWIFI", result_.zvwifi);
  }

  bool Write() {
    // Set before the call: from here on every way out enables it again,
    // unless the terminal itself said no to the disable. A disable that
    // met no reply may well have been done.
    disabled_ = true;
    Begin(Step::Disable);
    if (!Accepted(DisableTerminal(term_))) {
      if (result_.reason.kind == SdkErrorKind::Refused) disabled_ = false;
      return false;
    }
    Begin(Step::WriteWifi);
    if (!Accepted(SwitchOn(term_, kWifi))) return false;
    Begin(Step::WriteZvWifi);
    return Accepted(SwitchOn(term_, kZvWifi));
  }

  // Both options, not only "WIFI" as the window does: a terminal that kept
  // one of them off has not been enabled.
  bool Verify() {
    Begin(Step::Verify);
    if (!ReadOption(kWifi, "WIFI", result_.wifi_after) ||
        !ReadOption(kZvWifi, "ZVWIFI", result_.zvwifi_after))
      return false;
    const SdkError refusal = Current().reason;
    if (!IsOn(result_.wifi_after)) {
      Stop(Verdict::Failed, result_.wifi_after ? SdkError{} : refusal,
           "WIFI reads back " + Shown(result_.wifi_after) + " after writing \"1\"");
      return false;
    }
    if (!IsOn(result_.zvwifi_after)) {
      Stop(Verdict::Failed, result_.zvwifi_after ? SdkError{} : refusal,
           "ZVWIFI reads back " + Shown(result_.zvwifi_after) + " after writing \"1\"");
      return false;
    }
    return true;
  }

  // Never leave a terminal out of operation: enable it on this link, or on
  // a new one when this one is gone. Only when both fail does it need a visit.
  void EnableAgain() noexcept {
    result_.steps.push_back(StepResult{Step::Enable, Outcome::Done, {}, {}});
    if (TryEnable()) return;
    try {
      term_.CloseLink();
      if (OpenLink(term_, target_) && TryEnable()) return;
    } catch (const std::exception&) {
    }
    StepResult& step = result_.steps.back();
    step.outcome = Outcome::Failed;
    step.reason = term_.LastError();
    step.detail = "enabling it again failed: " + Words(step.reason);
    result_.left_disabled = true;
    result_.detail += "; enabling it again failed too, it may be out of operation";
  }

  bool TryEnable() noexcept {
    try {
      return EnableTerminal(term_) != 0;
    } catch (const std::exception&) {
      return false;
    }
  }

  IZvTerm& term_;
  const Target target_;
  TerminalResult& result_;
  bool disabled_ = false;
};

TerminalResult RunOne(IZvTerm& term, const std::string& address, std::int32_t port,
                      const std::function<void(Pass&)>& body) {
  TerminalResult result;
  Pass pass(term, address, port, result);
  pass.Run([&] { body(pass); });
  return result;
}

}  // namespace

const char* VerdictName(Verdict verdict) { return kVerdictNames[static_cast<int>(verdict)]; }

std::optional<Verdict> VerdictFromName(const std::string& name) {
  for (int i = 0; i < static_cast<int>(std::size(kVerdictNames)); ++i) {
    if (name == kVerdictNames[i]) return static_cast<Verdict>(i);
  }
  return std::nullopt;
}

bool Succeeded(Verdict verdict) {
  return verdict == Verdict::Read || verdict == Verdict::Enabled || verdict == Verdict::AlreadyEnabled ||
         verdict == Verdict::WouldEnable || verdict == Verdict::KeySet || verdict == Verdict::KeyAlreadySet;
}

const char* StepName(Step step) {
  switch (step) {
    case Step::Connect: return "connect";
    case Step::Identity: return "identity";
    case Step::ReadOptions: return "read options";
    case Step::Disable: return "disable";
    case Step::WriteWifi: return "write WIFI";
    case Step::WriteZvWifi: return "write ZVWIFI";
    case Step::Verify: return "verify";
    case Step::Enable: return "enable";
    case Step::Restart: return "restart";
    case Step::SetKey: return "set key";
    case Step::ProveKey: return "prove key";
    case Step::CommitKey: return "commit key";
  }
  return "?";
}

TerminalResult EnableWifi(IZvTerm& term, const std::string& address, const PassOptions& options) {
  return RunOne(term, address, options.port, [&](Pass& pass) { pass.EnableWifi(options); });
}

TerminalResult ReadInfo(IZvTerm& term, const std::string& address, std::int32_t port) {
  return RunOne(term, address, port, [](Pass& pass) { pass.Info(); });
}

TerminalResult Plan(IZvTerm& term, const std::string& address, const PassOptions& options) {
  return RunOne(term, address, options.port, [](Pass& pass) { pass.Plan(); });
}

}  // namespace zv::pass
