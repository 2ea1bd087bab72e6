// The registry of cases: each section's file (s2_transport.cpp ...) holds its
// cases, each with its id, level, title and body together; this file puts
// them in the order of docs/protocol.md and runs them.
#include <algorithm>

#include "case_kit.h"

namespace zv::conform {

namespace {

std::vector<Case> BuildCases() {
  std::vector<Case> all;
  for (auto section : {TransportCases, EncodingCases, FrameCases, StatusCases, HelloCases, OptionCases,
                       RestartCases, AddressingCases, LinkCases, MalformedCases, VersionCases}) {
    for (Case& c : section()) all.push_back(std::move(c));
  }
  return all;
}

}  // namespace

const std::vector<Case>& AllCases() {
  static const std::vector<Case> cases = BuildCases();
  return cases;
}

std::vector<const Case*> Selected(const Settings& settings, const std::vector<std::string>& only) {
  std::vector<const Case*> selected;
  for (const Case& c : AllCases()) {
    const bool named = std::find(only.begin(), only.end(), c.id) != only.end();
    if (!only.empty() ? named : (settings.strict || c.level == Level::Must)) selected.push_back(&c);
  }
  return selected;
}

Result RunCase(const Case& c, const Settings& settings) {
  Result result;
  result.the_case = &c;
  const auto start = Clock::now();
  if (!c.run) {
    result.verdict = Verdict::Skipped;
    result.why = c.not_checkable;
  } else if (c.restarts && !settings.allow_restart) {
    result.verdict = Verdict::Skipped;
    result.why = "restarts the terminal: run with --allow-restart";
  } else {
    Context context(settings);
    try {
      c.run(context);
    } catch (const Failure& failure) {
      result.verdict = Verdict::Failed;
      result.expected = failure.expected;
      result.got = failure.got;
    } catch (const Skip& skip) {
      result.verdict = Verdict::Skipped;
      result.why = skip.why;
    }
  }
  result.took = std::chrono::duration_cast<Ms>(Clock::now() - start);
  return result;
}

}  // namespace zv::conform
