// The registry of cases: each section's file (s2_transport.cpp ...) holds its
// cases, each with its id, level, title and body together; this file puts
// them in the order of docs/protocol.md and runs them.
#include <algorithm>
#include <map>
#include <optional>
#include <thread>

#include "case_kit.h"
#include "keyed_kit.h"

namespace zv::conform {

namespace {

std::vector<Case> BuildCases() {
  std::vector<Case> all;
  for (auto section : {TransportCases, EncodingCases, FrameCases, StatusCases, HelloCases, OptionCases,
                       RestartCases, AddressingCases, LinkCases, MalformedCases, VersionCases, KeyedCases}) {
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

namespace {

// A case the network cannot show or this run does not ask for: skipped as
// such before its needs are looked at, so it never counts as incomplete.
std::optional<Result> NotToRun(const Case& c, const Settings& settings) {
  Result result;
  result.the_case = &c;
  const auto skip = [&](SkipKind kind, std::string why) {
    result.verdict = Verdict::Skipped;
    result.skip = kind;
    result.why = std::move(why);
  };
  if (!c.run) {
    skip(SkipKind::NotCheckable, c.not_checkable);
  } else if (settings.key && c.id.rfind("R-14.", 0) != 0) {
    // A keyed terminal refuses unkeyed links; version 2 changes 2 to 9 only
    // where 14 says, and 14's cases check those changes.
    skip(SkipKind::NotAsked, "an unkeyed case in a keyed run: run zvconform without --keys for it");
  } else if (c.restarts && !settings.allow_restart) {
    skip(SkipKind::NotAsked, "restarts the terminal: run with --allow-restart");
  } else if (c.slow && !settings.slow) {
    skip(SkipKind::NotAsked, "waits past 30 s: run with --slow");
  } else {
    return std::nullopt;
  }
  return result;
}

}  // namespace

Result RunCase(const Case& c, const Settings& settings) {
  if (std::optional<Result> skipped = NotToRun(c, settings)) return *skipped;
  Result result;
  result.the_case = &c;
  const auto start = Clock::now();
  const auto skip = [&](SkipKind kind, std::string why) {
    result.verdict = Verdict::Skipped;
    result.skip = kind;
    result.why = std::move(why);
  };
  {
    Context context(settings);
    try {
      c.run(context);
    } catch (const Failure& failure) {
      result.verdict = Verdict::Failed;
      result.expected = failure.expected;
      result.got = failure.got;
    } catch (const Skip& declined) {
      skip(SkipKind::Declined, declined.why);
    } catch (const NotAsked& not_asked) {
      skip(SkipKind::NotAsked, not_asked.why);
    }
  }
  result.took = std::chrono::duration_cast<Ms>(Clock::now() - start);
  return result;
}

namespace {

// A run in the making: which case is where, what is known, what is printed.
class Run {
 public:
  Run(const std::vector<const Case*>& cases, const Settings& settings,
      const std::function<void(const Result&)>& done)
      : cases_(cases), settings_(settings), done_(done), results_(cases.size()) {
    for (std::size_t i = 0; i < cases.size(); ++i) at_[cases[i]->id] = i;
  }

  std::vector<Result> All() {
    // The cases that restart a terminal (or may, when it is at fault) come
    // last, so a terminal slow to come back spoils no other case.
    for (const int group : {0, 1, 2}) {
      for (std::size_t i = 0; i < cases_.size(); ++i) {
        if (Group(*cases_[i]) == group) Decide(i);
      }
    }
    std::vector<Result> all;
    for (auto& result : results_) all.push_back(std::move(*result));
    return all;
  }

 private:
  static int Group(const Case& c) { return c.last ? 2 : c.restarts ? 1 : 0; }

  void Decide(std::size_t i) {
    if (results_[i]) return;
    const Case& c = *cases_[i];
    std::optional<Result> blocked = NotToRun(c, settings_);
    for (const std::string& need : blocked ? std::vector<std::string>{} : c.needs) {
      const auto found = at_.find(need);
      if (found == at_.end()) continue;  // not selected: nothing known of it
      Decide(found->second);
      const Result& basic = *results_[found->second];
      if (basic.verdict == Verdict::Failed || basic.verdict == Verdict::NotRun ||
          (basic.verdict == Verdict::Skipped && basic.skip == SkipKind::Declined)) {
        blocked = NotRun(c, basic);
        break;
      }
    }
    results_[i] = blocked ? *blocked : RunCase(c, settings_);
    // Only a case that ran may have restarted the terminal.
    const Verdict verdict = results_[i]->verdict;
    if (c.restarts && (verdict == Verdict::Passed || verdict == Verdict::Failed)) AwaitTerminal();
    while (printed_ < results_.size() && results_[printed_]) done_(*results_[printed_++]);
  }

  // After a case that restarted the terminal (or meant to), the next case
  // waits for it to take links again, at most the 60 s of R-6.6-3, with no
  // verdict of its own: R-6.6-3 is the case that judges the wait.
  void AwaitTerminal() {
    Context context(settings_);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    const auto back = [&] { return settings_.key ? TryOpenKeyed(context) : TryOpen(context).has_value(); };
    while (Clock::now() < deadline && !back()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  // "not run: depends on R-x-y", naming the case that failed at the root.
  static Result NotRun(const Case& c, const Result& basic) {
    Result result;
    result.the_case = &c;
    result.verdict = Verdict::NotRun;
    if (basic.verdict == Verdict::NotRun) {
      result.why = basic.why;
      result.skip = basic.skip;
    } else {
      result.why = "depends on " + basic.the_case->id +
                   (basic.verdict == Verdict::Failed ? ", which failed" : ", which could not be checked");
      result.skip = basic.skip;  // Declined at the root: the run is incomplete
    }
    return result;
  }

  const std::vector<const Case*>& cases_;
  const Settings& settings_;
  const std::function<void(const Result&)>& done_;
  std::map<std::string, std::size_t> at_;
  std::vector<std::optional<Result>> results_;
  std::size_t printed_ = 0;
};

}  // namespace

std::vector<Result> RunCases(const std::vector<const Case*>& cases, const Settings& settings,
                             const std::function<void(const Result&)>& done) {
  return Run(cases, settings, done).All();
}

}  // namespace zv::conform
