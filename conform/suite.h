// The conformance cases: one per requirement of docs/protocol.md that a
// terminal must meet, named by the requirement's id, run against a live
// terminal over TCP.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "keylink/key_file.h"
#include "probe.h"

namespace zv::conform {

enum class Level { Must, Should };

struct Settings {
  Target target;
  std::uint32_t machine = 1;
  bool strict = false;
  bool allow_restart = false;
  bool slow = false;  // also the cases that wait past the protocol's long limits
  Ms case_timeout{5000};
  // The key file's entry for the target: a keyed run, which checks the
  // keyed link (docs/protocol.md 14) in place of the unkeyed one.
  std::optional<keylink::KeyEntry> key;
  bool allow_key_change = false;  // also the cases that change the terminal's key, and restore it
};

// Thrown by a case: the check failed (expected, got) or could not be made.
struct Failure {
  std::string expected;
  std::string got;
};
// Thrown by a case when the terminal declined what it needs in a way the
// protocol allows (a link refused or busy, a write, disable or restart
// refused): the rule was not checked, and a MUST case so skipped leaves the
// run incomplete.
struct Skip {
  std::string why;
};
// Thrown by a case that this run does not ask for (a keyed case without a
// key, a key change without --allow-key-change): skipped, saying which
// option runs it; the run stays complete.
struct NotAsked {
  std::string why;
};

class Context;

struct Case {
  std::string id;       // R-<section>-<n>
  Level level = Level::Must;
  std::string section;  // "6.1 Hello" ...
  std::string title;    // what is checked, in a line
  std::function<void(Context&)> run;  // empty: the rule is not observable on the network
  std::string not_checkable;          // why, when run is empty
  bool restarts = false;              // runs only with --allow-restart, after the others
  bool slow = false;                  // waits past 30 s: runs only with --slow
  bool last = false;                  // a terminal at fault may restart: runs after every other case
  // The more basic cases it cannot be checked without: when one of them
  // fails (or is not run), this case is not run, so one fault is one failure.
  std::vector<std::string> needs;
  // The fault that makes this case, and no other, fail (docs/zvterminal.md 9).
  std::string fault;

  // For the entries of the case lists: Must(...).Needs({...}).FailsUnder("...").
  Case Needs(std::vector<std::string> ids) && {
    needs = std::move(ids);
    return std::move(*this);
  }
  Case FailsUnder(std::string what) && {
    fault = std::move(what);
    return std::move(*this);
  }
  Case Restarts() && {
    restarts = true;
    return std::move(*this);
  }
  Case Slow() && {
    slow = true;
    return std::move(*this);
  }
  Case Last() && {
    last = true;
    return std::move(*this);
  }
};

enum class Verdict { Passed, Failed, Skipped, NotRun };
// Why a case was skipped: only Declined leaves a run incomplete.
enum class SkipKind { None, NotCheckable, NotAsked, Declined };

struct Result {
  const Case* the_case = nullptr;
  Verdict verdict = Verdict::Passed;
  SkipKind skip = SkipKind::None;
  std::string expected, got, why;  // failed: expected/got; skipped, not run: why
  Ms took{0};
};

const std::vector<Case>& AllCases();
// The cases a run covers: SHOULD ones only when strict.
std::vector<const Case*> Selected(const Settings& settings, const std::vector<std::string>& only);
Result RunCase(const Case& c, const Settings& settings);
// Runs the cases: a case's needs (those selected) before it, the cases that
// restart the terminal after the others; `done` is called for each result
// in the order of `cases`, as soon as it and those before it are known.
std::vector<Result> RunCases(const std::vector<const Case*>& cases, const Settings& settings,
                             const std::function<void(const Result&)>& done);

}  // namespace zv::conform
