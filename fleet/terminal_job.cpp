#include "terminal_job.h"

#include <stdexcept>
#include <thread>

#include "keys_command.h"
#include "protocol/wire.h"
#include "text/utf.h"

namespace zv::fleet {
namespace {

using Clock = std::chrono::steady_clock;
using pass::Step;

constexpr std::chrono::milliseconds kPollPeriod{50};

// Raised by a call the pass makes after a second stop signal; the pass
// reports it as a failure at that step and enables the terminal again.
class Abandoned : public std::runtime_error {
 public:
  Abandoned() : std::runtime_error("not done: the run was stopped at once (a second stop signal)") {}
};

std::string Seconds(std::chrono::milliseconds limit) {
  const long long ms = limit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string Quoted(const std::optional<std::string>& value) { return value ? "\"" + *value + "\"" : "unknown"; }

// The pass's calls with zvfleet's additions: the machine number of the
// target in place of the pass's 1, the step under way and whether the
// terminal may be out of operation (for the main thread), a stop at the
// next call after a second signal, the --batch gate before a restart, and,
// before the link of a restart is closed, the wait for the terminal to go
// down (only then does an answer on a new link mean it came back).
class FleetTerm final : public IZvTerm {
 public:
  FleetTerm(IZvTerm& inner, std::int32_t machine, TerminalWatch& watch, const JobContext& context)
      : inner_(inner), machine_(machine), watch_(watch), context_(context) {}

  WordBool OpenLink(const WideString& address, std::int32_t port) override {
    // The pass also opens a link to enable a terminal again: never stopped.
    if (!watch_.maybe_disabled) Enter(Step::Connect);
    return inner_.OpenLink(address, port);
  }
  void CloseLink() override {
    if (restarted_ && !awaited_) AwaitGoingDown();
    inner_.CloseLink();
  }
  WordBool SetTerminalEnabled(std::int32_t, std::int32_t flag) override {
    if (flag == 0) {
      Enter(Step::Disable);
      watch_.maybe_disabled = true;  // before it is sent: a lost reply may hide a disable done
      return inner_.SetTerminalEnabled(machine_, flag);
    }
    watch_.step = static_cast<int>(Step::Enable);
    const WordBool ok = inner_.SetTerminalEnabled(machine_, flag);
    if (ok) watch_.maybe_disabled = false;
    return ok;
  }
  WordBool WriteOption(std::int32_t, const WideString& key, const WideString& value) override {
    Enter(key == pass::kWifi ? Step::WriteWifi : Step::WriteZvWifi);
    written_ = true;
    return inner_.WriteOption(machine_, key, value);
  }
  WordBool ReadOption(std::int32_t, const WideString& key, WideString& value) override {
    Enter(written_ ? Step::Verify : Step::ReadOptions);
    const WordBool ok = inner_.ReadOption(machine_, key, value);
    if (ok && !written_ && key == pass::kZvWifi) AskRestartPending();
    return ok;
  }
  WordBool RestartTerminal(std::int32_t) override {
    Enter(Step::Restart);
    if (context_.gate && !holds_gate_) {
      if (!context_.gate->Enter(context_.abandon)) throw Abandoned();
      holds_gate_ = true;
    }
    const WordBool ok = inner_.RestartTerminal(machine_);
    restarted_ = ok != 0;
    return ok;
  }
  WordBool ReadFirmwareVersion(std::int32_t, WideString& text) override {
    Enter(Step::Identity);
    return inner_.ReadFirmwareVersion(machine_, text);
  }
  WordBool ReadProductName(std::int32_t, WideString& text) override {
    Enter(Step::Identity);
    return inner_.ReadProductName(machine_, text);
  }
  WordBool ReadDeviceText(std::int32_t, WideString& text) override {
    Enter(Step::Identity);
    return inner_.ReadDeviceText(machine_, text);
  }
  WordBool ReadVendorName(WideString& text) override {
    Enter(Step::Identity);
    return inner_.ReadVendorName(text);
  }
  WordBool ReadSerialNumber(std::int32_t, WideString& text) override {
    Enter(Step::Identity);
    return inner_.ReadSerialNumber(machine_, text);
  }
  WordBool ReadLibraryVersion(WideString& text) override { return inner_.ReadLibraryVersion(text); }
  SdkError LastError() const override { return inner_.LastError(); }

  bool Restarted() const { return restarted_; }
  bool RestartPending() const { return restart_pending_; }
  bool WentDown() const { return went_down_; }
  void LeaveGate() {
    if (holds_gate_) context_.gate->Leave();
    holds_gate_ = false;
  }

 private:
  void Enter(Step step) {
    if (context_.abandon && context_.abandon->load()) throw Abandoned();
    watch_.step = static_cast<int>(step);
  }

  // A terminal on a keyed link says whether it holds values that take
  // effect only at its next restart; one on an unkeyed link cannot, and
  // then only an earlier report tells (Target::restart_required).
  void AskRestartPending() {
    auto* sdk = dynamic_cast<TCZvTerm*>(&inner_);
    if (!sdk || !sdk->Keyed()) return;
    keylink::TerminalReport report;
    if (sdk->ReadState(machine_, report)) restart_pending_ = report.restart_pending;
  }

  // A restart closes every link of the terminal (at once, or when it is
  // ready to): reads on this link until one fails. A terminal that still
  // answers when the check's time is up has not restarted.
  void AwaitGoingDown() {
    awaited_ = true;
    if (!context_.settings.verify_after_restart) return;
    const Clock::time_point deadline = Clock::now() + context_.settings.verify_limit;
    WideString value;
    while (Clock::now() < deadline && !Abandoning()) {
      if (!inner_.ReadOption(machine_, pass::kWifi, value)) {
        went_down_ = inner_.LastError().kind != SdkErrorKind::Refused;
        if (went_down_) return;
      }
      std::this_thread::sleep_for(kPollPeriod);
    }
  }

  bool Abandoning() const { return context_.abandon && context_.abandon->load(); }

  IZvTerm& inner_;
  const std::int32_t machine_;
  TerminalWatch& watch_;
  const JobContext& context_;
  bool written_ = false, restarted_ = false, restart_pending_ = false, awaited_ = false, went_down_ = false, holds_gate_ = false;
};

bool IsWrongMachine(const SdkError& reason) {
  return reason.kind == SdkErrorKind::Refused && reason.status == proto::Status::WrongMachine;
}

void SetStop(TerminalResult& result, pass::Verdict verdict, std::optional<Step> step, SdkError reason,
             std::string detail) {
  result.verdict = verdict;
  result.step = step;
  result.reason = reason;
  result.detail = std::move(detail);
}

// A terminal with another machine number refuses every request addressed
// to it with status 2: the pass sees refused reads, and the person reading
// "refused" would look for a lock, not a setting.
void NameWrongMachine(TerminalResult& result, const Target& target) {
  for (const pass::StepResult& step : result.steps) {
    if (!IsWrongMachine(step.reason)) continue;
    SetStop(result, pass::Verdict::WrongMachine, step.step, step.reason,
            "the terminal answers to another machine number than " + std::to_string(target.reach.machine) +
                " (status 2); give its number with --machine");
    return;
  }
}

// info is there to read the identity: a part of it refused is a failure.
void IdentityMissing(TerminalResult& result) {
  if (result.verdict != pass::Verdict::Read) return;
  for (const pass::StepResult& step : result.steps) {
    if (step.step == Step::Identity && step.outcome == pass::Outcome::Refused) {
      SetStop(result, pass::Verdict::Refused, Step::Identity, step.reason,
              "the identity could not be read: " + step.detail);
      return;
    }
  }
}

struct Answer {
  bool answered = false;
  std::optional<std::string> wifi, zvwifi;
  double seconds = 0;
};

// Both options on a link of its own, with twice the target's limits; with
// `identity_first`, after the identity reads, as the pass reads them.
Answer ReadOnNewLink(const JobContext& context, const Target& target, bool identity_first = false) {
  Answer answer;
  std::unique_ptr<IZvTerm> term = context.make_term();
  ApplyLimits(*term, target.reach.connect_limit * 2, target.reach.reply_limit * 2);
  const Clock::time_point start = Clock::now();
  try {
    if (term->OpenLink(text::Utf8ToUtf16(FormatIpv4(target.address)), target.reach.port)) {
      WideString value;
      bool answering = true;
      TerminalWatch unwatched;
      FleetTerm machine_term(*term, target.reach.machine, unwatched, context);  // the identity reads say machine 1
      for (std::size_t i = 0; identity_first && answering && i < pass::kIdentityCount; ++i) {
        answering = pass::kIdentity[i].read(machine_term, value) || term->LastError().kind == SdkErrorKind::Refused;
      }
      if (answering && term->ReadOption(target.reach.machine, pass::kWifi, value)) answer.wifi = text::Utf16ToUtf8(value);
      answer.answered = answer.wifi || term->LastError().kind == SdkErrorKind::Refused;
      if (answer.answered && term->ReadOption(target.reach.machine, pass::kZvWifi, value)) {
        answer.zvwifi = text::Utf16ToUtf8(value);
      }
    }
  } catch (const std::exception&) {
    answer.answered = false;
  }
  answer.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  term->CloseLink();
  return answer;
}

bool MayHaveChanged(const std::optional<std::string>& before, const std::optional<std::string>& after) {
  return !after || !before || *after != *before;
}

// A write that did not finish may still have been carried out (a reply
// lost, garbled or late): what the terminal holds now is read on a new
// link, and a terminal that may hold other values than before is "partly
// written". It is not rolled back: the pass has enabled it again, and the
// next run (--retry) writes what is missing and restarts it.
void SettleWrite(TerminalResult& result, const JobContext& context, const Target& target) {
  if (!result.step || (*result.step != Step::WriteWifi && *result.step != Step::WriteZvWifi)) return;
  const Answer now = ReadOnNewLink(context, target);
  result.wifi_after = now.wifi;
  result.zvwifi_after = now.zvwifi;
  // Left alone only when nothing changed and the two options agree: one
  // "1" and the other not is partly written, whichever run wrote it.
  const bool agree = now.wifi && now.zvwifi && pass::IsOn(text::Utf8ToUtf16(*now.wifi)) ==
                                                  pass::IsOn(text::Utf8ToUtf16(*now.zvwifi));
  if (agree && !MayHaveChanged(result.wifi, now.wifi) && !MayHaveChanged(result.zvwifi, now.zvwifi)) return;
  result.verdict = pass::Verdict::PartlyWritten;
  result.detail += "; read back after: WIFI " + Quoted(now.wifi) + ", ZVWIFI " + Quoted(now.zvwifi) +
                   " (before: " + Quoted(result.wifi) + ", " + Quoted(result.zvwifi) +
                   "); it is in operation again, and the next run (--retry) writes and restarts it";
}

// No answer within the limit is not yet "nothing there": a second try with
// twice the limit tells a slow terminal (a far site, a busy link) from a
// silent one.
// Only a timeout while connecting or reading: a write is never tried twice
// to find out, and the probe makes the pass's reads in its order, so a
// terminal that stops answering at some request is not taken for slow.
void NameSlow(TerminalResult& result, const JobContext& context, const Target& target) {
  const SdkErrorKind kind = result.reason.kind;
  if (kind != SdkErrorKind::ConnectTimeout && kind != SdkErrorKind::ReplyTimeout) return;
  if (result.verdict != pass::Verdict::Unreachable && result.verdict != pass::Verdict::Failed) return;
  if (!result.step || (*result.step != Step::Connect && *result.step != Step::Identity &&
                       *result.step != Step::ReadOptions)) {
    return;
  }
  const Answer probe = ReadOnNewLink(context, target, true);
  if (!probe.answered) return;
  const bool connect = kind == SdkErrorKind::ConnectTimeout;
  char took[32];
  std::snprintf(took, sizeof took, "%.2f s", probe.seconds);
  result.verdict = pass::Verdict::Slow;
  result.detail = std::string(connect ? "no answer within the connect limit of " + Seconds(target.reach.connect_limit)
                                      : "no reply within the reply limit of " + Seconds(target.reach.reply_limit)) +
                  ", but a second try with twice the limit was answered (a link and the pass's reads in " + took +
                  "); give it more time with " + (connect ? "--connect-timeout" : "--reply-timeout");
}

// After a restart the terminal went down; it is back when a new link is
// answered, and it kept WiFi on when both options read "1" then.
void CheckBack(TerminalResult& result, const JobContext& context, const Target& target, const FleetTerm& fleet_term) {
  if (result.verdict != pass::Verdict::Enabled || !fleet_term.Restarted() || !context.settings.verify_after_restart) {
    return;
  }
  result.back_after_restart = false;
  const auto limit = context.settings.verify_limit;
  if (!fleet_term.WentDown()) {
    SetStop(result, pass::Verdict::Failed, Step::Restart, {},
            "it accepted the restart but was still answering on the same link after " + Seconds(limit));
    return;
  }
  const Clock::time_point deadline = Clock::now() + limit;
  std::unique_ptr<IZvTerm> term = context.make_term();
  ApplyLimits(*term, target.reach.connect_limit, target.reach.reply_limit);
  const WideString address = text::Utf8ToUtf16(FormatIpv4(target.address));
  while (Clock::now() < deadline && !(context.abandon && context.abandon->load())) {
    WideString wifi, zvwifi;
    bool opened = false;
    try {
      opened = term->OpenLink(address, target.reach.port) != 0;
      if (opened && term->ReadOption(target.reach.machine, pass::kWifi, wifi) &&
          term->ReadOption(target.reach.machine, pass::kZvWifi, zvwifi)) {
        term->CloseLink();
        result.wifi_after = text::Utf16ToUtf8(wifi);
        result.zvwifi_after = text::Utf16ToUtf8(zvwifi);
        if (pass::IsOn(wifi) && pass::IsOn(zvwifi)) {
          result.back_after_restart = true;
        } else {
          SetStop(result, pass::Verdict::Failed, Step::Restart, {},
                  "after its restart it reads WIFI " + Quoted(result.wifi_after) + ", ZVWIFI " +
                      Quoted(result.zvwifi_after) + ": the values were not kept");
        }
        return;
      }
    } catch (const std::exception&) {
    }
    term->CloseLink();
    if (!opened) std::this_thread::sleep_for(kPollPeriod);
  }
  SetStop(result, pass::Verdict::Failed, Step::Restart, {},
          "restarted, but it did not answer again within " + Seconds(limit) + " (--verify-limit)");
}

}  // namespace

bool RestartGate::Enter(const std::atomic<bool>* abandon) {
  std::unique_lock lock(mutex_);
  while (free_ == 0) {
    if (abandon && abandon->load()) return false;
    freed_.wait_for(lock, kPollPeriod);
  }
  --free_;
  return true;
}

void RestartGate::Leave() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  freed_.notify_one();
}

void ApplyLimits(IZvTerm& term, std::chrono::milliseconds connect_limit, std::chrono::milliseconds reply_limit) {
  if (auto* sdk = dynamic_cast<TCZvTerm*>(&term)) sdk->SetTimeLimits(connect_limit, reply_limit);
}

TerminalResult RunTerminal(const JobContext& context, IZvTerm& term, const Target& target, TerminalWatch& watch) {
  const Settings& settings = context.settings;
  if (settings.command == kSetKeyCommand) return ChangeKey(context, target, watch);
  ApplyLimits(term, target.reach.connect_limit, target.reach.reply_limit);
  FleetTerm fleet_term(term, target.reach.machine, watch, context);
  pass::PassOptions options = settings.options;
  options.port = target.reach.port;
  const std::string address = FormatIpv4(target.address);
  TerminalResult result;
  if (settings.command == kInfoCommand) {
    result = pass::ReadInfo(fleet_term, address, options.port);
  } else if (settings.command == kPlanCommand) {
    result = pass::Plan(fleet_term, address, options);
    if (target.restart_required && result.verdict == pass::Verdict::AlreadyEnabled) {
      result.verdict = pass::Verdict::WouldEnable;
      result.detail = "the earlier run stopped after a write: enable-wifi writes and restarts it";
    }
  } else {
    // An earlier run that stopped at or after a write left both options
    // possibly "1" without the restart that makes them take effect.
    options.force = options.force || target.restart_required;
    result = pass::EnableWifi(fleet_term, address, options);
    if (result.verdict == pass::Verdict::AlreadyEnabled && fleet_term.RestartPending()) {
      // Both "1", but not yet in effect: the pass again, written and restarted.
      options.force = true;
      result = pass::EnableWifi(fleet_term, address, options);
    }
  }
  const Clock::time_point after_pass = Clock::now();
  NoteKeys(result, term, settings.keys, target.address);
  NameWrongMachine(result, target);
  IdentityMissing(result);
  if (settings.command == kEnableCommand) SettleWrite(result, context, target);
  NameSlow(result, context, target);
  CheckBack(result, context, target, fleet_term);
  fleet_term.LeaveGate();
  result.seconds += std::chrono::duration<double>(Clock::now() - after_pass).count();
  return result;
}

bool EnableOnNewLink(const TermFactory& make_term, const Target& target, std::chrono::milliseconds limit,
                     SdkError& reason) {
  std::unique_ptr<IZvTerm> term = make_term();
  ApplyLimits(*term, std::min(limit, target.reach.connect_limit), std::min(limit, target.reach.reply_limit));
  bool ok = false;
  try {
    ok = term->OpenLink(text::Utf8ToUtf16(FormatIpv4(target.address)), target.reach.port) &&
         term->SetTerminalEnabled(target.reach.machine, -1);
  } catch (const std::exception&) {
    ok = false;
  }
  reason = term->LastError();
  term->CloseLink();
  return ok;
}

}  // namespace zv::fleet
