// The conformance cases: one per requirement of docs/protocol.md that a
// terminal must meet, named by the requirement's id, run against a live
// terminal over TCP.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "probe.h"

namespace zv::conform {

enum class Level { Must, Should };

struct Settings {
  Target target;
  std::uint32_t machine = 1;
  bool strict = false;
  bool allow_restart = false;
  Ms case_timeout{5000};
};

// Thrown by a case: the check failed (expected, got) or could not be made.
struct Failure {
  std::string expected;
  std::string got;
};
struct Skip {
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
  bool restarts = false;              // runs only with --allow-restart
};

enum class Verdict { Passed, Failed, Skipped };

struct Result {
  const Case* the_case = nullptr;
  Verdict verdict = Verdict::Passed;
  std::string expected, got, why;  // failed: expected/got; skipped: why
  Ms took{0};
};

const std::vector<Case>& AllCases();
// The cases a run covers: SHOULD ones only when strict.
std::vector<const Case*> Selected(const Settings& settings, const std::vector<std::string>& only);
Result RunCase(const Case& c, const Settings& settings);

}  // namespace zv::conform
