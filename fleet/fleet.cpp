// zvfleet's run: the workers that take the terminals one by one (as many
// as the waiting allows), the stop signals, the summary and the reports;
// the command line, the progress line and one terminal's part are apart
// (command_line.cpp, progress.cpp, terminal_job.cpp).
#include "fleet.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "command_line.h"
#include "keys_command.h"
#include "progress.h"
#include "report.h"
#include "terminal_job.h"
#include "text/output_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace zv::fleet {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kTick{20};
// A second stop signal: how long each terminal's enable on a new link may take.
constexpr std::chrono::milliseconds kHurriedEnableLimit{2000};

TerminalResult NotStarted(const Target& target, const std::string& why) {
  TerminalResult result;
  result.address = FormatIpv4(target.address);
  result.verdict = Verdict::Skipped;
  result.detail = "not started: " + why;
  return result;
}

bool Stopped(const Console& console) { return console.stop && console.stop->load(); }
bool Hurried(const Console& console) { return console.hurry && console.hurry->load(); }

// The process's processor time in seconds, all threads together.
double ProcessCpuSeconds() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const auto ticks = [](const FILETIME& t) { return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7;
#else
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
#endif
}

// How many terminals are worked on at once. A pass is mostly waiting (on
// the network, on a restart), and the SDK's calls block, so each terminal
// in flight takes a thread that mostly sleeps. The run starts with
// kInitialJobs and doubles them, tick by tick, while the process leaves
// most of one processor idle and terminals wait their turn: over slow links
// that fills the pipe within a few ticks; where replies come at once the
// workers keep a processor busy and their number stays. --jobs N fixes it.
class Workers {
 public:
  Workers(std::optional<int> fixed, std::size_t terminals)
      : fixed_(fixed), terminals_(terminals), cpu_(ProcessCpuSeconds()), at_(Clock::now()) {}

  std::size_t Wanted(bool waiting_terminals) {
    const std::size_t cap = std::min<std::size_t>(terminals_, fixed_ ? *fixed_ : kMaxJobs);
    if (fixed_ || count_ == 0) return count_ = std::min<std::size_t>(cap, fixed_ ? *fixed_ : kInitialJobs);
    if (Clock::now() - at_ < kTick) return count_;
    const double cpu = ProcessCpuSeconds();
    const double wall = std::chrono::duration<double>(Clock::now() - at_).count();
    const double busy = wall > 0 ? (cpu - cpu_) / wall : 1.0;  // in processors
    cpu_ = cpu;
    at_ = Clock::now();
    if (waiting_terminals && busy < 0.5) count_ = std::min(cap, count_ * 2);
    return count_;
  }

 private:
  const std::optional<int> fixed_;
  const std::size_t terminals_;
  std::size_t count_ = 0;
  double cpu_;
  Clock::time_point at_;
};

// One run over the targets: the workers, and what the main thread needs to
// stop it, early or at once.
class Run {
 public:
  Run(const Settings& settings, const Console& console, const TermFactory& make_term, Progress& progress)
      : settings_(settings),
        console_(console),
        make_term_(make_term),
        progress_(progress),
        results_(settings.targets.size()),
        watches_(settings.targets.size()),
        gate_(settings.batch ? std::make_unique<RestartGate>(*settings.batch) : nullptr),
        context_{settings, make_term, &abandon_, gate_.get()},
        failures_allowed_(settings.max_fail ? FailuresAllowed(*settings.max_fail, settings.targets.size())
                                            : settings.targets.size() + 1) {}

  ~Run() {
    abandon_ = true;
    for (std::thread& worker : workers_) worker.join();
  }

  // Every terminal's result, in the targets' order; `hurried` when a
  // second signal ended the run before the terminals in flight were done.
  std::vector<TerminalResult> Go(bool& hurried) {
    Workers sizing(settings_.jobs, settings_.targets.size());
    for (;;) {
      const std::size_t wanted = sizing.Wanted(next_.load() < settings_.targets.size() && !NoNewStarts());
      while (workers_.size() < wanted) workers_.emplace_back([this] { Work(); });
      if (Hurried(console_)) {
        hurried = true;
        return Hurry();
      }
      if (done_ == settings_.targets.size() || (NoNewStarts() && in_flight_ == 0)) break;
      progress_.Tick(kTick);
    }
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
    for (std::size_t i = 0; i < results_.size(); ++i) {
      if (watches_[i].state != TerminalWatch::kDone) {
        results_[i] = NotStarted(settings_.targets[i], WhyNotStarted());
        progress_.Finish(results_[i], false);
      }
    }
    return results_;
  }

 private:
  bool NoNewStarts() const { return Stopped(console_) || Hurried(console_) || failures_ >= failures_allowed_; }

  std::string WhyNotStarted() const {
    if (Stopped(console_)) return "the run was interrupted";
    return "--max-fail: " + std::to_string(failures_.load()) + " terminals had failed";
  }

  void Work() {
    std::unique_ptr<IZvTerm> term = make_term_();
    for (;;) {
      if (NoNewStarts()) return;
      const std::size_t i = next_++;
      if (i >= settings_.targets.size()) return;
      TerminalWatch& watch = watches_[i];
      ++in_flight_;
      watch.state = TerminalWatch::kInFlight;
      progress_.Begin();
      TerminalResult result = RunTerminal(context_, *term, settings_.targets[i], watch);
      if (abandon_) {
        --in_flight_;
        return;  // the main thread has reported it already
      }
      results_[i] = std::move(result);
      if (!Succeeded(results_[i].verdict)) ++failures_;
      progress_.Finish(results_[i], true);
      watch.state = TerminalWatch::kDone;
      ++done_;
      --in_flight_;
    }
  }

  // A second signal: no wait for the passes under way. Each terminal that
  // may be out of operation is enabled on a new link (its worker may be
  // waiting on a reply), several at once, and reported "interrupted".
  std::vector<TerminalResult> Hurry() {
    abandon_ = true;
    std::vector<TerminalResult> results(results_.size());
    std::vector<std::size_t> disabled;
    for (std::size_t i = 0; i < results.size(); ++i) {
      const int state = watches_[i].state;
      if (state == TerminalWatch::kDone) {
        results[i] = results_[i];
      } else if (state == TerminalWatch::kInFlight) {
        results[i] = InFlight(i);
        if (watches_[i].maybe_disabled) disabled.push_back(i);
      } else {
        results[i] = NotStarted(settings_.targets[i], "the run was interrupted");
      }
    }
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> enablers;
    for (std::size_t t = 0; t < std::min<std::size_t>(disabled.size(), 64); ++t) {
      enablers.emplace_back([&] {
        for (std::size_t k; (k = next++) < disabled.size();) EnableAgain(results[disabled[k]], disabled[k]);
      });
    }
    for (std::thread& enabler : enablers) enabler.join();
    return results;
  }

  TerminalResult InFlight(std::size_t i) const {
    TerminalResult result;
    result.address = FormatIpv4(settings_.targets[i].address);
    result.verdict = Verdict::Interrupted;
    const int step = watches_[i].step;
    if (step >= 0) result.step = static_cast<pass::Step>(step);
    result.detail = "in flight when the run was stopped at once (a second stop signal)";
    if (settings_.command == kSetKeyCommand) result.reachable_with = ReachableWhenStoppedAt(result.step);
    return result;
  }

  void EnableAgain(TerminalResult& result, std::size_t i) {
    SdkError reason;
    if (EnableOnNewLink(make_term_, settings_.targets[i], kHurriedEnableLimit, reason)) {
      result.detail += "; it had been disabled and was enabled again";
    } else {
      result.left_disabled = true;
      result.reason = reason;
      result.detail += "; it had been disabled, and enabling it again failed (" +
                       (reason ? SdkErrorText(reason) : std::string("no reason given")) +
                       "): it may be out of operation";
    }
  }

  const Settings& settings_;
  const Console& console_;
  const TermFactory& make_term_;
  Progress& progress_;
  std::vector<TerminalResult> results_;
  std::vector<TerminalWatch> watches_;
  std::unique_ptr<RestartGate> gate_;
  std::atomic<bool> abandon_{false};
  const JobContext context_;
  const std::size_t failures_allowed_;
  std::atomic<std::size_t> next_{0}, done_{0}, in_flight_{0}, failures_{0};
  std::vector<std::thread> workers_;
};

void PrintSummary(std::ostream& out, const std::vector<TerminalResult>& results, double seconds) {
  std::map<Verdict, std::size_t> counts;
  std::vector<std::string> left_disabled, in_flight;
  for (const TerminalResult& result : results) {
    ++counts[result.verdict];
    if (result.left_disabled) left_disabled.push_back(result.address);
    if (result.verdict == Verdict::Interrupted) in_flight.push_back(result.address);
  }
  char timing[64];
  std::snprintf(timing, sizeof timing, " in %.2f s (%.1f/s)", seconds,
                seconds > 0 ? static_cast<double>(results.size()) / seconds : 0.0);
  out << results.size() << (results.size() == 1 ? " terminal" : " terminals") << timing << ":";
  const char* separator = " ";
  for (const auto& [verdict, count] : counts) {
    out << separator << count << " " << VerdictName(verdict);
    separator = ", ";
  }
  out << "\n";
  const auto list = [&out](const char* title, const std::vector<std::string>& addresses) {
    if (addresses.empty()) return;
    out << title;
    for (const std::string& address : addresses) out << " " << address;
    out << "\n";
  };
  list("in flight when stopped:", in_flight);
  list("left disabled, needs a visit:", left_disabled);
}

// The words as given, for the report: quoted where a blank or quote would
// otherwise run words together.
std::string CommandText(const std::vector<std::string>& args) {
  std::string text = "zvfleet";
  for (const std::string& word : args) {
    const bool plain = !word.empty() && word.find_first_of(" \t\"'") == std::string::npos;
    text += " " + (plain ? word : "\"" + word + "\"");
  }
  return text;
}

using Reports = std::vector<std::unique_ptr<text::OutputFile>>;

// Each report's temporary file is made before any terminal is touched: a
// report that cannot be written is a bad argument, not a surprise after
// the site has been updated.
std::optional<Reports> CreateReports(const Settings& settings, const Console& console) {
  Reports reports;
  for (const std::string& path : settings.report_paths) {
    std::string error;
    reports.push_back(text::OutputFile::Create(path, error));
    if (!reports.back()) {
      UsageError(console, "cannot write the report " + path + ": " + error +
                              " (does its folder exist, and may it be written?)");
      return std::nullopt;
    }
  }
  return reports;
}

bool CommitReports(Reports& reports, const RunFacts& facts, const std::vector<TerminalResult>& results,
                   const Console& console) {
  bool ok = true;
  for (std::unique_ptr<text::OutputFile>& report : reports) {
    std::ostringstream text;
    WriteReport(text, *ReportFormatFor(report->Path()), facts, results);
    std::string error;
    if (!report->Commit(text.str(), error)) {
      console.err << "zvfleet: writing the report " << report->Path() << " failed (" << error
                  << "); the file there, if any, is as it was\n";
      ok = false;
    }
  }
  return ok;
}

}  // namespace

std::unique_ptr<IZvTerm> MakeSdkTerm() { return std::make_unique<TCZvTerm>(); }

std::size_t FailuresAllowed(const FailLimit& limit, std::size_t terminals) {
  if (!limit.is_percent) return limit.count;
  return static_cast<std::size_t>(std::ceil(limit.percent / 100.0 * static_cast<double>(terminals)));
}

int RunFleet(const std::vector<std::string>& args, const Console& console, const TermFactory& make_term) {
  int status = kExitSucceeded;
  std::optional<Settings> settings = ReadCommandLine(args, console, status);
  if (!settings) return status;
  std::optional<Reports> reports = CreateReports(*settings, console);
  if (!reports) return kExitUsage;
  RunFacts facts{CommandText(args), settings->command, std::chrono::system_clock::now(), {}};
  Progress progress(console, *settings);
  bool hurried = false;
  std::vector<TerminalResult> results;
  {
    // One KeyRing for every worker's component and every extra link.
    const TermFactory keyed_make_term = WithKeys(make_term, settings->keys.keys);
    Run run(*settings, console, keyed_make_term, progress);
    results = run.Go(hurried);
    progress.End();
    facts.finished_at = std::chrono::system_clock::now();
    // Written before the workers left in flight are waited for: a second
    // signal asks for the report now.
    if (!CommitReports(*reports, facts, results, console)) status = kExitFailed;
    if (settings->json) {
      console.out << SummaryJsonLine(facts, results);
    } else {
      PrintSummary(console.out, results, progress.Seconds());
    }
    console.out.flush();
    if (hurried && console.exit_at_once) console.exit_at_once(kExitInterrupted);
  }
  const bool all_succeeded = std::all_of(results.begin(), results.end(),
                                         [](const TerminalResult& r) { return Succeeded(r.verdict); });
  if (status == kExitSucceeded) status = all_succeeded ? kExitSucceeded : kExitFailed;
  if (Stopped(console)) {
    std::string retry;
    if (!settings->report_paths.empty()) {
      retry = "; zvfleet " + settings->command + " --retry " + settings->report_paths.front() + " does them";
    }
    console.err << "zvfleet: interrupted; the terminals not started are \"skipped\"" << retry << "\n";
    status = kExitInterrupted;
  }
  console.out.flush();
  return status;
}

}  // namespace zv::fleet
