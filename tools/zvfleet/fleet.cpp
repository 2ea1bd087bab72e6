/*
 * Runs zvfleet from its argument words to an exit status. ReadCommandLine turns the words into a
 * Plan or a usage status, and the report file is opened before any terminal is contacted. RunAll
 * starts up to `jobs` worker threads. Each worker has its own IZvTerm and takes target indices
 * from a shared atomic counter. Workers report to one Progress object, which the main thread
 * redraws until every target is done. The results stay in target order for the summary, the
 * optional report and the exit status.
 */
#include "tools/zvfleet/fleet.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <CLI/CLI.hpp>

#include "tools/zvfleet/pass.h"
#include "tools/zvfleet/report.h"
#include "tools/zvfleet/targets.h"

namespace zv::fleet {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// The default worker count, also used when --jobs is not given. CLI::Range rejects values outside
// 1 to kMaxJobs as a usage error.
constexpr int kDefaultJobs = 32;
constexpr int kMaxJobs = 256;

const char kInfoCommand[] = "info";
const char kEnableCommand[] = "enable-wifi";

const char kFooter[] = R"(TARGET is one of:
  10.20.0.11               one address
  10.20.0.11-10.20.0.60    a range, first and last included (at most 65536)
  @site.txt                a file with one address or range a line;
                           '#' starts a comment, blank lines are skipped
Several TARGETs may be given; an address named twice is visited once. A bad
TARGET is reported and nothing at all is contacted.

Each terminal is reached on port 4370 as machine 1, and every wait is bounded
(3 s to connect, 5 s for an answer).

Results of enable-wifi, one per terminal:
  enabled          "WIFI" and "ZVWIFI" written as "1", read back as "1",
                   the terminal enabled again and restarted (unless --no-restart)
  already enabled  both already read "1": the terminal is left alone, not
                   disabled, not written and not restarted (use --force to redo it)
  refused          the terminal said no; the step is named
  unreachable      no terminal answered at the address
  failed           an error or a lost link; the step and the reason are given
  skipped          the run was interrupted (Ctrl-C) before its turn
After any failure past the disable step the terminal is enabled again, on a
new link if need be; a terminal that could not be is marked "left disabled".

Output: on a console one progress line (done, failed, in flight, rate) with
the problems above it; in a pipe or file one line per terminal. A summary ends
both.

Exit status: 0 every terminal succeeded, 1 any did not, 2 bad arguments.

Examples:
  zvfleet info 10.20.0.11
  zvfleet enable-wifi 10.20.0.11-10.20.0.60 --report site.csv
  zvfleet enable-wifi @site.txt --no-restart --jobs 8)";

// jobs and pass.port are written by CLI11 directly; the other fields are set from Words after
// parsing succeeds.
struct Plan {
  std::string command;
  std::vector<Ipv4> targets;
  int jobs = kDefaultJobs;
  PassOptions pass;
  std::optional<std::string> report_path;
};

// CLI11 wants the words last first.
void Parse(CLI::App& app, std::vector<std::string> args) {
  std::reverse(args.begin(), args.end());
  app.parse(std::move(args));
}

// Option values that must be checked or turned around before they enter the Plan: targets are
// parsed, no_restart is negated, and an empty report means none.
struct Words {
  std::vector<std::string> targets;
  std::string report;
  bool no_restart = false;
  bool force = false;
};

// Called for both subcommands with the same Words and Plan, so whichever subcommand is parsed
// fills the shared storage.
void AddCommonOptions(CLI::App& command, Words& words, Plan& plan) {
  command.add_option("TARGET", words.targets, "Address, first-last range, or @FILE")
      ->type_name("")
      ->required();
  command.add_option("-j,--jobs", plan.jobs, "Terminals worked on at the same time")
      ->default_val(kDefaultJobs)
      ->type_name("N")
      ->check(CLI::Range(1, kMaxJobs));
  command.add_option("--report", words.report,
                     "Also write one row per terminal to FILE, CSV or JSON by its ending (.csv, .json)")
      ->type_name("FILE");
  // For tests against terminals on other ports; real terminals listen on 4370.
  command.add_option("--port", plan.pass.port)->check(CLI::Range(1, 65535))->group("");
}

// The plan, or the exit status when there is nothing to run (help, errors).
std::optional<Plan> ReadCommandLine(const std::vector<std::string>& args, const Console& console,
                                    int& status) {
  CLI::App app("zvfleet: switch on the WiFi function of many Zelvora terminals at once", "zvfleet");
  app.footer(kFooter);
  // Exactly one of info or enable-wifi must be given; none or both is a parse error.
  app.require_subcommand(1);
  Plan plan;
  Words words;
  CLI::App* info = app.add_subcommand(
      kInfoCommand, "Show each terminal's identity and its \"WIFI\" and \"ZVWIFI\" values; writes nothing");
  CLI::App* enable = app.add_subcommand(
      kEnableCommand, "Write \"WIFI\" and \"ZVWIFI\" as \"1\" on each terminal, verify, enable, restart");
  AddCommonOptions(*info, words, plan);
  AddCommonOptions(*enable, words, plan);
  enable->add_flag("--no-restart", words.no_restart, "Do not restart the terminals after writing");
  enable->add_flag("--force", words.force, "Write and restart even terminals that already read \"1\"");
  try {
    Parse(app, args);
  } catch (const CLI::ParseError& error) {
    // app.exit prints the help or the error. It returns 0 for --help, so that case exits with 0,
    // and every other parse failure becomes 2.
    status = app.exit(error, console.out, console.err) == 0 ? 0 : kExitUsage;
    return std::nullopt;
  }
  // Only two subcommands exist and one is required, so a run that is not info is enable-wifi.
  plan.command = info->parsed() ? kInfoCommand : kEnableCommand;
  plan.pass.restart = !words.no_restart;
  plan.pass.force = words.force;
  if (!words.report.empty()) plan.report_path = words.report;
  // Each early return below is a usage error; the status becomes 0 only once the plan is complete.
  status = kExitUsage;
  // Checked here so the dereference of ReportFormatFor in RunFleet always finds a format.
  if (plan.report_path && !ReportFormatFor(*plan.report_path)) {
    console.err << "zvfleet: --report " << *plan.report_path << ": the name must end in .csv or .json\n";
    return std::nullopt;
  }
  TargetList list = ParseTargets(words.targets);
  // All target errors are printed before giving up, so one run lists every bad TARGET.
  for (const std::string& error : list.errors) console.err << "zvfleet: " << error << "\n";
  if (!list.errors.empty()) {
    console.err << "zvfleet: nothing was done; correct the targets and run again\n";
    return std::nullopt;
  }
  plan.targets = std::move(list.addresses);
  status = 0;
  return plan;
}

// Terminal texts are shown, never obeyed: a control character (an escape
// sequence, a carriage return) in a name would redraw the technician's screen.
std::string Printable(std::string text) {
  for (char& c : text) {
    const unsigned char code = static_cast<unsigned char>(c);
    // For example ESC (0x1B) becomes '?'. Bytes from 0x80 up are kept, so UTF-8 texts pass through
    // whole.
    if (code < 0x20 || code == 0x7F) c = '?';
  }
  return text;
}

std::string Padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string ResultLine(const TerminalResult& result) {
  std::string line = Padded(result.address, 16) + Padded(VerdictName(result.verdict), 17);
  // Successes and skipped terminals show only the address and verdict. Unreachable is only set
  // while the step is "connect", so its step is left out.
  if (!Succeeded(result.verdict) && result.verdict != Verdict::Skipped) {
    if (result.verdict != Verdict::Unreachable) line += "at " + result.step + ": ";
    line += result.detail;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  // The detail can carry terminal texts and exception messages, so the whole line is filtered.
  return Printable(line) + "\n";
}

std::string InfoBlock(const TerminalResult& result) {
  std::string block = ResultLine(result);
  // Identity and option values are shown only for a terminal that answered; others get just the
  // result line.
  if (result.verdict != Verdict::Read) return block;
  for (std::size_t i = 0; i < kIdentityLines; ++i) {
    // An identity line the terminal refused is left out, while WIFI and ZVWIFI are always listed.
    if (result.identity[i]) block += "  " + Printable(kIdentityFields[i].label + *result.identity[i]) + "\n";
  }
  const auto value = [](const std::optional<std::string>& v) { return v ? Printable(*v) : "(not answered)"; };
  return block + "  WIFI: " + value(result.wifi) + "\n  ZVWIFI: " + value(result.zvwifi) + "\n";
}

// What the technician sees while the run goes on. Workers report to it from
// their threads; the main thread redraws the live line between reports.
class Progress {
 public:
  Progress(const Console& console, const Plan& plan)
      : console_(console), info_(plan.command == kInfoCommand), total_(plan.targets.size()) {}

  void Begin() {
    std::lock_guard lock(mutex_);
    ++in_flight_;
  }

  // was_in_flight is false for a skipped terminal, which never called Begin.
  void Finish(const TerminalResult& result, bool was_in_flight) {
    std::lock_guard lock(mutex_);
    if (was_in_flight) --in_flight_;
    ++done_;
    if (!Succeeded(result.verdict)) ++failed_;
    // On a console the progress line stands for the successes of enable-wifi.
    const bool shown = !console_.live || info_ || !Succeeded(result.verdict);
    if (shown) {
      // The live line is blanked first so a result line does not print over its leftovers.
      ClearLiveLine();
      console_.out << (info_ ? InfoBlock(result) : ResultLine(result));
    }
    if (console_.live) DrawLiveLine();
    console_.out.flush();
    // Wakes Follow at once, so the loop sees done_ reach total_ without waiting out its 250 ms.
    changed_.notify_all();
  }

  // Redraws the live line until `count` terminals are done.
  void Follow() {
    std::unique_lock lock(mutex_);
    // wait_for releases the mutex while waiting. The timeout keeps the rate and in-flight count
    // moving even when no terminal finishes. With no targets the loop is never entered.
    while (done_ < total_) {
      changed_.wait_for(lock, std::chrono::milliseconds(250));
      if (console_.live) {
        DrawLiveLine();
        console_.out.flush();
      }
    }
    if (console_.live) ClearLiveLine();
  }

  double Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

 private:
  void DrawLiveLine() {
    const double seconds = Seconds();
    char rate[32];
    // For example, 30 done in 12 s gives "2.5/s".
    std::snprintf(rate, sizeof rate, "%.1f/s", seconds > 0 ? static_cast<double>(done_) / seconds : 0.0);
    std::string line = "done " + std::to_string(done_) + "/" + std::to_string(total_) + "  failed " +
                       std::to_string(failed_) + "  in flight " + std::to_string(in_flight_) + "  " + rate;
    const std::size_t width = line.size();
    // Padded to the previous line's width, so a shorter line covers the end of a longer one.
    if (line.size() < live_width_) line += std::string(live_width_ - line.size(), ' ');
    console_.out << "\r" << line;
    live_width_ = width;
  }

  // Blanks rather than an escape sequence: every console understands them.
  void ClearLiveLine() {
    if (!console_.live || live_width_ == 0) return;
    console_.out << "\r" << std::string(live_width_, ' ') << "\r";
    live_width_ = 0;
  }

  const Console& console_;
  const bool info_;
  const std::size_t total_;
  // Set when RunFleet builds Progress, just before RunAll, so Seconds measures the terminal work
  // only.
  const Clock::time_point start_ = Clock::now();
  std::mutex mutex_;
  std::condition_variable changed_;
  // All four counters are guarded by mutex_. Seconds reads only the const start_ and needs no
  // lock.
  std::size_t done_ = 0, failed_ = 0, in_flight_ = 0, live_width_ = 0;
};

TerminalResult Skipped(Ipv4 address) {
  TerminalResult result;
  result.address = FormatIpv4(address);
  result.verdict = Verdict::Skipped;
  return result;
}

std::vector<TerminalResult> RunAll(const Plan& plan, const Console& console, const TermFactory& make_term,
                                   Progress& progress) {
  // Sized up front, and each index is written by exactly one worker, so results need no lock and
  // keep target order.
  std::vector<TerminalResult> results(plan.targets.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // One component per worker, used only by this thread, as TermFactory requires.
    std::unique_ptr<IZvTerm> term = make_term();
    // The atomic post-increment hands each index to one worker. A worker leaves once the counter
    // passes the last target.
    for (std::size_t i; (i = next++) < plan.targets.size();) {
      const Ipv4 address = plan.targets[i];
      // Checked before each terminal, so passes under way finish. Later ones still go through
      // Finish as skipped, so done_ reaches total_ and Follow returns.
      if (console.stop && console.stop->load()) {
        results[i] = Skipped(address);
        progress.Finish(results[i], false);
        continue;
      }
      progress.Begin();
      results[i] = plan.command == kInfoCommand ? ReadInfo(*term, address, plan.pass.port)
                                                : EnableWifi(*term, address, plan.pass);
      progress.Finish(results[i], true);
    }
  };
  // No more threads than targets: 5 targets with the default 32 jobs start 5 workers, and 0
  // targets start none.
  const std::size_t jobs = std::min<std::size_t>(static_cast<std::size_t>(plan.jobs), plan.targets.size());
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < jobs; ++i) workers.emplace_back(work);
  // The main thread draws progress while the workers run; the join finds them already done or
  // finishing.
  progress.Follow();
  for (std::thread& worker : workers) worker.join();
  return results;
}

void PrintSummary(std::ostream& out, const std::vector<TerminalResult>& results, double seconds) {
  // std::map orders by enum value, so the summary lists only the verdicts that occurred, in
  // declaration order.
  std::map<Verdict, std::size_t> counts;
  std::vector<std::string> left_disabled;
  for (const TerminalResult& result : results) {
    ++counts[result.verdict];
    if (result.left_disabled) left_disabled.push_back(result.address);
  }
  char timing[64];
  std::snprintf(timing, sizeof timing, " in %.2f s (%.1f/s)", seconds,
                seconds > 0 ? static_cast<double>(results.size()) / seconds : 0.0);
  // For example: "40 terminals in 16.00 s (2.5/s): 38 enabled, 2 failed".
  out << results.size() << (results.size() == 1 ? " terminal" : " terminals") << timing << ":";
  const char* separator = " ";
  for (const auto& [verdict, count] : counts) {
    out << separator << count << " " << VerdictName(verdict);
    separator = ", ";
  }
  out << "\n";
  if (!left_disabled.empty()) {
    out << "left disabled, needs a visit:";
    for (const std::string& address : left_disabled) out << " " << address;
    out << "\n";
  }
}

std::unique_ptr<std::ofstream> OpenReport(const std::string& path) {
  // The argument words are UTF-8, so the path is built from a u8string to have its bytes read as
  // UTF-8.
  const std::filesystem::path file(std::u8string(path.begin(), path.end()));
  // Truncates an existing file. Binary mode keeps the line endings exactly as WriteReport writes
  // them.
  auto stream = std::make_unique<std::ofstream>(file, std::ios::binary | std::ios::trunc);
  if (!*stream) return nullptr;
  return stream;
}

}  // namespace

std::unique_ptr<IZvTerm> MakeSdkTerm() { return std::make_unique<TCZvTerm>(); }

int RunFleet(const std::vector<std::string>& args, const Console& console, const TermFactory& make_term) {
  int status = 0;
  std::optional<Plan> plan = ReadCommandLine(args, console, status);
  if (!plan) return status;
  // Opened before any terminal is touched: a report that cannot be written
  // is a bad argument, not a surprise after the site has been updated.
  std::unique_ptr<std::ofstream> report;
  if (plan->report_path) {
    report = OpenReport(*plan->report_path);
    if (!report) {
      console.err << "zvfleet: cannot write the report " << *plan->report_path << "\n";
      return kExitUsage;
    }
  }
  Progress progress(console, *plan);
  const std::vector<TerminalResult> results = RunAll(*plan, console, make_term, progress);
  // Taken after RunAll has joined every worker.
  PrintSummary(console.out, results, progress.Seconds());
  // all_of is true for an empty result list, so a run with no targets exits with 0.
  const bool all_succeeded = std::all_of(results.begin(), results.end(),
                                         [](const TerminalResult& r) { return Succeeded(r.verdict); });
  status = all_succeeded ? 0 : kExitFailed;
  if (report) {
    // The report is written only after the summary. A failed write turns the status to 1 even when
    // every terminal succeeded.
    WriteReport(*report, *ReportFormatFor(*plan->report_path), plan->command, results);
    // Closing flushes the stream, so a late write error shows in the state checked next.
    report->close();
    if (!*report) {
      console.err << "zvfleet: writing the report " << *plan->report_path << " failed\n";
      status = kExitFailed;
    }
  }
  console.out.flush();
  return status;
}

}  // namespace zv::fleet
