#include "keys_command.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <utility>

#include "keyed/key.h"
#include "text/shown_text.h"
#include "text/utf.h"

namespace zv::fleet {
namespace {

using Clock = std::chrono::steady_clock;
using pass::Step;
using pass::TerminalResult;
using pass::Verdict;

constexpr char kOldKey[] = "old key";
constexpr char kNewKey[] = "new key";
constexpr char kEitherKey[] = "old or new key";
// How many of the terminals without a key a usage error names.
constexpr std::size_t kNamedAtMost = 5;

// A key typed where a file name belongs would sit in the shell's history,
// the process list or the environment of every program started from it.
bool LooksLikeKey(const std::string& word) {
  const std::string_view prefix = keyed::kKeyTextPrefix;
  if (word.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(word[i])) != prefix[i]) return false;
  }
  return true;
}

std::shared_ptr<const keylink::KeyRing> LoadKeys(const std::string& from, const std::string& path,
                                                 const Console& console) {
  if (LooksLikeKey(path)) {
    UsageError(console, from + " holds a key, not the name of a key file: a key is never given on the command line "
                               "or in the environment, where other programs and the shell's history see it; put it "
                               "in a file only you may read (chmod 600) and name that file");
    return nullptr;
  }
  try {
    return std::make_shared<const keylink::KeyRing>(keylink::KeyRing::Load(path));
  } catch (const keylink::KeyFileError& error) {
    UsageError(console, from + ": " + ShownText(std::string(error.what())) + "; nothing was contacted");
    return nullptr;
  }
}

// The targets `keys` holds no key for, said when there are any.
bool EveryTargetHasAKey(const Settings& settings, const keylink::KeyRing& keys, const std::string& from,
                        const std::string& what_to_do, const Console& console) {
  std::size_t missing = 0;
  std::string named;
  for (const Target& target : settings.targets) {
    if (keys.Find(target.address)) continue;
    if (++missing <= kNamedAtMost) named += (named.empty() ? "" : ", ") + FormatIpv4(target.address);
  }
  if (missing == 0) return true;
  if (missing > kNamedAtMost) named += ", ...";
  UsageError(console, std::to_string(missing) + (missing == 1 ? " terminal has" : " terminals have") + " no key in " +
                          from + " (" + named + "): " + what_to_do);
  return false;
}

bool ReadSetKeyFiles(const KeyWords& words, const std::string& from, Settings& settings, const Console& console) {
  if (!settings.keys.keys) {
    UsageError(console, std::string("set-key needs the terminals' current keys: --keys FILE (or ") + kKeysVariable +
                            " naming the file)");
    return false;
  }
  if (words.new_keys.empty()) {
    UsageError(console, "set-key needs the new keys: --new-keys FILE (zvfleet new-key makes a key)");
    return false;
  }
  const std::string new_from = std::string("--new-keys ").append(ShownText(words.new_keys));
  settings.keys.new_keys = LoadKeys("--new-keys", words.new_keys, console);
  return settings.keys.new_keys &&
         EveryTargetHasAKey(settings, *settings.keys.keys, from,
                            "a key is changed over a keyed link only; a terminal without one is given its first "
                            "key at the terminal itself (docs/protocol.md 10)",
                            console) &&
         EveryTargetHasAKey(settings, *settings.keys.new_keys, new_from, "add its new key to that file", console);
}

// The verdict for a link that could not be made, as the pass gives it.
Verdict LinkVerdict(SdkErrorKind kind) {
  switch (kind) {
    case SdkErrorKind::WrongKey: return Verdict::WrongKey;
    case SdkErrorKind::NeedsKey: return Verdict::NeedsKey;
    case SdkErrorKind::TerminalHasNoKey: return Verdict::HasNoKey;
    case SdkErrorKind::Refused: return Verdict::Refused;
    case SdkErrorKind::ConnectionRefused:
    case SdkErrorKind::ConnectFailed:
    case SdkErrorKind::ConnectTimeout:
    case SdkErrorKind::NotATerminal: return Verdict::Unreachable;
    default: return Verdict::Failed;
  }
}

// One terminal's key change, step by step; each way out says which keys
// open the terminal now.
class KeyChange {
 public:
  KeyChange(const JobContext& context, const Target& target, TerminalWatch& watch)
      : context_(context), target_(target), watch_(watch), address_(FormatIpv4(target.address)) {
    result_.address = address_;
  }

  TerminalResult Run() {
    const Clock::time_point start = Clock::now();
    try {
      Change();
    } catch (const std::exception& error) {
      // The component raises only for a reply that breaks the protocol.
      Stop(Verdict::Failed, step_, term_ ? term_->LastError() : SdkError{},
           "the terminal broke the protocol: " + ShownText(std::string(error.what())), reach_);
    }
    if (term_) term_->CloseLink();
    result_.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return std::move(result_);
  }

 private:
  void Change() {
    Enter(Step::Connect);
    if (!Open(context_.settings.keys.keys)) {
      const SdkError error = term_ ? term_->LastError() : SdkError{};
      // A change that got as far as its commit, or a key file already
      // updated: the new key may be the one that opens it.
      if (error.kind == SdkErrorKind::WrongKey && FinishWithNewKey()) return;
      std::string detail = term_ ? SdkErrorText(error) : "the component in use cannot change keys";
      if (error.kind == SdkErrorKind::WrongKey) detail += "; the new key does not open it either";
      Stop(LinkVerdict(error.kind), Step::Connect, error, detail, "");
      return;
    }
    result_.key_id = term_->KeyId();
    result_.allows_unkeyed = term_->TerminalAllowsUnkeyed();
    reach_ = kOldKey;
    std::optional<keyed::Key> new_key = NewKeyOfTerminal();
    if (!new_key) return;
    result_.new_key_id = keyed::KeyId(*new_key);
    if (result_.new_key_id == result_.key_id) {
      Done(Verdict::KeyAlreadySet);
      return;
    }
    if (!Enter(Step::SetKey)) return;
    if (!term_->SetKey(target_.reach.machine, *new_key)) {
      // A lost answer may have left the new key pending: the old one is
      // kept until the commit either way.
      Failed(Step::SetKey, "setting the new key failed", kOldKey);
      return;
    }
    reach_ = kEitherKey;
    term_->CloseLink();
    if (!Enter(Step::ProveKey)) return;
    if (!Open(context_.settings.keys.new_keys)) {
      Failed(Step::ProveKey,
             "the new key is pending on the terminal but did not open a new link; the current key still opens it",
             kOldKey);
      return;
    }
    Commit();
  }

  // The current key did not open it: a link with the new key, and the
  // commit if the new key is still pending there. False when the new key
  // does not open it either.
  bool FinishWithNewKey() {
    if (!Open(context_.settings.keys.new_keys)) return false;
    result_.new_key_id = term_->KeyId();
    result_.allows_unkeyed = term_->TerminalAllowsUnkeyed();
    reach_ = kEitherKey;
    Commit();
    return true;
  }

  // On a link made with the new key: CommitKey when it is pending, then
  // ReadState to see that the new key is the terminal's only key.
  void Commit() {
    Enter(Step::CommitKey);
    keylink::TerminalReport state;
    if (!term_->ReadState(target_.reach.machine, state)) {
      Failed(Step::ProveKey, "reading the terminal's state on the new key's link failed", reach_);
      return;
    }
    if (state.link_key == keylink::LinkKey::Current) {
      // The new key is already its current key: committed before.
      if (result_.key_id.empty()) result_.key_id = result_.new_key_id;
      Done(result_.key_id == result_.new_key_id ? Verdict::KeyAlreadySet : Verdict::KeySet);
      return;
    }
    if (!term_->CommitKey(target_.reach.machine)) {
      // Refused: nothing changed, both keys open it. No answer: committed
      // or not, the new key opens it.
      const bool refused = term_->LastError().kind == SdkErrorKind::Refused;
      Failed(Step::CommitKey, "committing the new key failed", refused ? kEitherKey : kNewKey);
      return;
    }
    reach_ = kNewKey;
    if (!term_->ReadState(target_.reach.machine, state)) {
      Failed(Step::CommitKey, "the commit was answered, but reading the state after it failed", kNewKey);
      return;
    }
    // Ids compared, never shown: they are the terminal's texts.
    if (state.key_id != result_.new_key_id || !state.pending_key_id.empty()) {
      Stop(Verdict::Failed, Step::CommitKey, {},
           "the commit was answered ok, but the terminal does not report the new key as its only key", kNewKey);
      return;
    }
    Done(Verdict::KeySet);
  }

  // The terminal's new key: the new key file's own key for it, or the one
  // derived from its site key and the terminal's serial.
  std::optional<keyed::Key> NewKeyOfTerminal() {
    const keylink::KeyEntry* entry = context_.settings.keys.new_keys->Find(target_.address);
    std::string serial;
    if (entry->site) {
      Enter(Step::Identity);
      WideString text;
      if (!term_->ReadSerialNumber(target_.reach.machine, text)) {
        Failed(Step::Identity, "the serial number, from which the new key is derived, could not be read", kOldKey);
        return std::nullopt;
      }
      serial = text::Utf16ToUtf8(text);
    }
    std::optional<keyed::Key> key = keylink::TerminalKey(*entry, serial);
    if (!key) {
      Stop(Verdict::Failed, Step::SetKey, {},
           "no key can be derived from the new site key for its serial (empty or over 64 bytes); give it a key of "
           "its own in the new key file",
           kOldKey);
    }
    return key;
  }

  // A new component with `keys`, and a link to the terminal with it.
  bool Open(const std::shared_ptr<const keylink::KeyRing>& keys) {
    if (term_) term_->CloseLink();
    owner_ = context_.make_term();
    term_ = dynamic_cast<TCZvTerm*>(owner_.get());
    if (!term_) return false;
    term_->UseKeys(keys);
    term_->SetTimeLimits(target_.reach.connect_limit, target_.reach.reply_limit);
    return term_->OpenLink(text::Utf8ToUtf16(address_), target_.reach.port) != 0;
  }

  // False when a second stop signal asks the run to end at once.
  bool Enter(Step step) {
    step_ = step;
    watch_.step = static_cast<int>(step);
    if (context_.abandon && context_.abandon->load()) {
      Stop(Verdict::Interrupted, step, {}, "stopped at once (a second stop signal)", reach_);
      return false;
    }
    return true;
  }

  void Failed(Step step, const std::string& what, const std::string& reach) {
    const SdkError error = term_->LastError();
    Stop(error.kind == SdkErrorKind::Refused ? Verdict::Refused : LinkVerdict(error.kind), step, error,
         what + " (" + SdkErrorText(error) + "); the next run (--retry) goes on from where it stopped", reach);
  }

  void Stop(Verdict verdict, Step step, SdkError reason, std::string detail, const std::string& reach) {
    result_.verdict = verdict;
    result_.step = step;
    result_.reason = reason;
    result_.detail = std::move(detail);
    result_.reachable_with = reach;
    result_.keyed = true;
  }

  void Done(Verdict verdict) {
    result_.verdict = verdict;
    result_.reachable_with = kNewKey;
    result_.keyed = true;
  }

  const JobContext& context_;
  const Target& target_;
  TerminalWatch& watch_;
  const std::string address_;
  TerminalResult result_;
  std::unique_ptr<IZvTerm> owner_;
  TCZvTerm* term_ = nullptr;
  Step step_ = Step::Connect;
  std::string reach_;  // the keys that surely open it, as far as it got
};

}  // namespace

bool ReadKeys(const KeyWords& words, Settings& settings, const Console& console) {
  std::string path = words.keys, from = "--keys";
  if (path.empty()) {
    const char* named = std::getenv(kKeysVariable);
    if (named && *named) {
      path = named;
      from = kKeysVariable;
    }
  }
  if (!path.empty()) {
    settings.keys.keys = LoadKeys(from, path, console);
    if (!settings.keys.keys) return false;
    from.append(" ").append(ShownText(path));  // not " " + text: GCC 12 warns falsely (-Wrestrict)
  }
  settings.keys.allow_unkeyed = words.allow_unkeyed;
  if (settings.command == kSetKeyCommand) return ReadSetKeyFiles(words, from, settings, console);
  if (!settings.keys.keys) {
    if (!words.allow_unkeyed) return true;
    UsageError(console, std::string("--allow-unkeyed is for a site in migration and goes with --keys FILE (or ") +
                            kKeysVariable + "): without keys every link is unkeyed already");
    return false;
  }
  return words.allow_unkeyed ||
         EveryTargetHasAKey(settings, *settings.keys.keys, from,
                            "add its key to the key file, or give --allow-unkeyed to reach the terminals without "
                            "a key unkeyed (a site in migration)",
                            console);
}

TerminalResult ChangeKey(const JobContext& context, const Target& target, TerminalWatch& watch) {
  return KeyChange(context, target, watch).Run();
}

std::string ReachableWhenStoppedAt(std::optional<Step> step) {
  if (!step) return kOldKey;
  switch (*step) {
    case Step::ProveKey: return kEitherKey;
    case Step::CommitKey: return kNewKey;
    default: return kOldKey;  // nothing pending yet, or a SetKey whose answer did not come: the old key kept
  }
}

}  // namespace zv::fleet
