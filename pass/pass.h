// The tools' pass over any IZvTerm, in one place: the identity report and
// the enable-WiFi pass (connect, identity, read both options, disable, write
// "WIFI" and "ZVWIFI", read both back, enable, restart), with every result
// judged by the reason the SDK gives (IZvTerm::LastError), never by probe
// reads or elapsed time. zvfleet runs it per terminal. It makes its SDK
// calls through the same operations as the window's presses (presses.h),
// and names what it reports against in steps: an operation is one SDK
// call, a step is one of the named parts below, a press one click of the
// window.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "identity.h"
#include "operations.h"
#include "sdk/zvterm_sdk.h"

namespace zv::pass {

enum class Verdict {
  Read,            // info: the terminal answered
  Enabled,         // written, read back as "1", enabled, restarted unless told not to
  AlreadyEnabled,  // both options read "1" before anything was written; left alone
  WouldEnable,     // plan: the pass would write (an option is not "1"); nothing written
  Refused,         // the terminal said no at `step`
  Unreachable,     // no terminal answered: refused, silent or not a terminal
  Failed,          // an error, a lost link or a wrong value at `step`; `detail` says which
  Skipped,         // the run was interrupted before this terminal's turn
  // Kept apart from Refused, Unreachable and Failed, since each asks for
  // something else of the person reading the result:
  WrongMachine,    // the terminal answers to another machine number (status 2)
  Slow,            // it answered, but only after the time limit
  PartlyWritten,   // a write may have taken effect and the pass did not end; values before and after given
  Interrupted,     // in flight when a second stop signal ended the run at once
  // The keyed link (docs/protocol.md 14.9): the terminal is there, and the
  // key is what to mend, not the network.
  WrongKey,        // the terminal holds another key than the one held for it
  NeedsKey,        // no key is held for it, and it takes keyed links only
  HasNoKey,        // a key is held for it, but it has none
  // zvfleet set-key (docs/protocol.md 14.8):
  KeySet,          // the new key set, proven on a new link and committed
  KeyAlreadySet,   // the terminal already held the new key; nothing changed
};

// "enabled", "already enabled", "would enable", ...: the words the output
// and the reports use.
const char* VerdictName(Verdict verdict);
std::optional<Verdict> VerdictFromName(const std::string& name);
// Read, Enabled, AlreadyEnabled and WouldEnable: nothing is left to do there.
bool Succeeded(Verdict verdict);

enum class Step {
  Connect, Identity, ReadOptions, Disable, WriteWifi, WriteZvWifi, Verify, Enable, Restart,
  SetKey, ProveKey, CommitKey  // zvfleet set-key
};
// "connect", "identity", "read options", "disable", "write WIFI",
// "write ZVWIFI", "verify", "enable", "restart", "set key", "prove key",
// "commit key".
const char* StepName(Step step);

enum class Outcome {
  Done,     // every call of the step succeeded (a refused identity line is only missing, as in the window)
  Refused,  // the terminal said no
  Failed,   // no link, a lost link, an invalid reply or a value other than the one written
};

struct StepResult {
  Step step = Step::Connect;
  Outcome outcome = Outcome::Done;
  SdkError reason;     // the SDK's reason when a call failed; none for a wrong value read back
  std::string detail;  // why, in words; empty when done
};

struct TerminalResult {
  std::string address;
  Verdict verdict = Verdict::Failed;
  std::optional<Step> step;  // where it stopped; none on success
  SdkError reason;           // the SDK's reason at that step; none on success or a wrong value
  std::string detail;        // why, in words; empty on success
  std::vector<StepResult> steps;  // every step begun, in order
  std::array<std::optional<std::string>, kIdentityCount> identity;  // nullopt: not answered
  std::optional<std::string> wifi, zvwifi;              // as first read; nullopt: refused or not read
  std::optional<std::string> wifi_after, zvwifi_after;  // read back after writing
  // The terminal was disabled and enabling it again failed too (or could not
  // be tried): it may be out of operation and needs a visit.
  bool left_disabled = false;
  // zvfleet's --verify-after-restart: the terminal answered again after its
  // restart with both options "1" (true), or did not (false); nullopt when
  // not asked or not restarted.
  std::optional<bool> back_after_restart;
  // The keyed link, when zvfleet was given keys: whether its links to the
  // terminal are keyed (a key is held for its address: a link to it is then
  // keyed or none is made), the id of the key used or tried (never the
  // key), and whether the terminal said on a keyed link that it allows
  // unkeyed links too (nullopt: no keyed link was made).
  std::optional<bool> keyed;
  std::string key_id;
  std::optional<bool> allows_unkeyed;
  // set-key: the new key's id, and the keys the terminal can be reached
  // with when its part ended ("old key", "new key", "old or new key";
  // empty when that is not known).
  std::string new_key_id;
  std::string reachable_with;
  double seconds = 0;
};

struct PassOptions {
  std::int32_t port = 4370;
  bool restart = true;
  bool force = false;  // write and restart even when both options already read "1"
};

// address: dotted IPv4. Each closes the link before it returns and never
// throws for anything the terminal does.
TerminalResult EnableWifi(IZvTerm& term, const std::string& address, const PassOptions& options);
// The identity and both options, nothing written: verdict Read.
TerminalResult ReadInfo(IZvTerm& term, const std::string& address, std::int32_t port);
// What EnableWifi would do, nothing written: WouldEnable, AlreadyEnabled,
// Unreachable, Refused (a read refused, at "read options") or Failed.
TerminalResult Plan(IZvTerm& term, const std::string& address, const PassOptions& options);

}  // namespace zv::pass
