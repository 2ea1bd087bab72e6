#include "fleet.h"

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

#include "protocol/shown_text.h"
#include "report.h"
#include "retry.h"
#include "targets.h"
#include "zv_version.h"

namespace zv::fleet {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultJobs = 32;
constexpr int kMaxJobs = 256;
constexpr std::size_t kDefaultColumns = 80;

const char kInfoCommand[] = "info";
const char kPlanCommand[] = "plan";
const char kEnableCommand[] = "enable-wifi";

const char kHelpHint[] = "zvfleet --help shows the commands, the TARGETs and examples";

const char kFooter[] = R"(TARGET is one of:
  10.20.0.11               one address
  10.20.0.11-10.20.0.60    a range, first and last included (at most 65536)
  10.20.0.0/24             a block, prefix /16 to /32: every address of it,
                           less the first and the last from /30 down to /16
  @site.txt                a file with one of the above a line;
                           '#' starts a comment, blank lines are skipped
Several TARGETs may be given; an address named twice is visited once. A bad
TARGET is reported and nothing at all is contacted. --retry REPORT adds the
terminals of an earlier report whose result was neither "enabled" nor
"already enabled".

Each terminal is reached on port 4370 as machine 1, and every wait is bounded
(3 s to connect, 5 s for an answer).

Results, one per terminal:
  read             info: the terminal answered
  would enable     plan: an option is not "1", so enable-wifi would write it
  enabled          "WIFI" and "ZVWIFI" written as "1", read back as "1",
                   the terminal enabled again and restarted (unless --no-restart)
  already enabled  both already read "1": the terminal is left alone, not
                   disabled, not written and not restarted (use --force to redo it)
  refused          the terminal said no; the step is named (for plan: it
                   refused a read, so enable-wifi could not judge it either)
  unreachable      no terminal answered at the address: nothing listens there,
                   no answer within the connect limit, or not a terminal
  failed           a lost link, no reply in time, an invalid reply, another
                   protocol version, or a value not kept; step and reason given
  skipped          the run was interrupted (Ctrl-C) before its turn
After any failure past the disable step the terminal is enabled again, on a
new link if need be; a terminal that could not be is marked "left disabled".

Output: on a console one progress line (done, failed, in flight, rate) with
the problems above it; in a pipe or file one line per terminal. A summary ends
both. With --json, standard output is JSON Lines instead: one object per
terminal as it finishes (the report's columns), then one summary object.

Report columns (--report FILE: CSV or JSON by its ending; in CSV an absent
value is an empty cell, in JSON null):
  address          the terminal's IPv4 address
  result           one of the results above
  step             where it stopped: connect, identity, read options, disable,
                   write WIFI, write ZVWIFI, verify, enable, restart
  reason           the component's reason at that step: refused, no link,
                   connection refused, connect failed, connect timeout, not a
                   terminal, other version, reply timeout, link lost, invalid
                   reply
  detail           why, in words
  firmware_version, product_name, device_text, manufacturer, serial_number,
  sdk_version      the identity the window shows after Connect
  wifi, zvwifi     the two options as first read
  wifi_after, zvwifi_after
                   the two options read back after writing
  left_disabled    true when the terminal may be out of operation: go and see it
  seconds          how long its pass took
CSV cells show terminal texts as the console does (control and invisible
characters as '^', at most 256 characters, a leading formula sign made text
with an apostrophe); JSON keeps them exact. The JSON report also holds
schema_version, tool_version, command, started_at and finished_at (UTC) and a
summary with the count of each result.

Ctrl-C starts no further terminal; those under way finish their pass (a
terminal disabled is enabled again), the report holds what was done and the
rest as "skipped", and the exit status is 130. A second Ctrl-C ends at once.

Exit status: 0 every terminal succeeded, 1 any did not, 2 bad arguments
(nothing contacted), 130 interrupted.

Examples:
  zvfleet info 10.20.0.11
  zvfleet plan 10.20.0.0/24
  zvfleet enable-wifi 10.20.0.0/24 --report site.csv
  zvfleet enable-wifi --retry site.csv --report site-again.csv
  zvfleet enable-wifi @site.txt --no-restart --jobs 8 --json)";

struct Settings {
  std::string command;  // kInfoCommand, kPlanCommand or kEnableCommand
  std::vector<Ipv4> targets;
  int jobs = kDefaultJobs;
  pass::PassOptions options;
  std::optional<std::string> report_path;
  bool json = false;
};

struct Words {
  std::vector<std::string> targets;
  std::string report;
  std::string retry;
  std::string jobs;
  bool no_restart = false;
  bool force = false;
};

// CLI11 wants the words last first.
void Parse(CLI::App& app, std::vector<std::string> args) {
  std::reverse(args.begin(), args.end());
  app.parse(std::move(args));
}

// "abc is not a number", "0 is below the least value, 1": said the way a
// person would, not as a range in brackets.
std::optional<int> WholeNumber(const std::string& text, int least, int most, std::string& error) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
    error = (text.empty() ? std::string("an empty word") : "\"" + text + "\"") + " is not a whole number";
    return std::nullopt;
  }
  const int value = std::stoi(text);
  if (value < least) error = text + " is below the least value, " + std::to_string(least);
  if (value > most) error = text + " is above the greatest value, " + std::to_string(most);
  if (!error.empty()) return std::nullopt;
  return value;
}

void AddCommonOptions(CLI::App& command, Words& words, Settings& settings) {
  command.add_option("TARGET", words.targets, "Address, first-last range, a.b.c.d/N block, or @FILE")
      ->type_name("");
  command.add_option("-j,--jobs", words.jobs, "Terminals worked on at the same time (default 32, at most 256)")
      ->type_name("N");
  command.add_option("--report", words.report,
                     "Also write one row per terminal to FILE, CSV or JSON by its ending (.csv, .json)")
      ->type_name("FILE");
  command.add_option("--retry", words.retry,
                     "Also the terminals of an earlier report whose result was neither enabled nor already enabled")
      ->type_name("REPORT");
  command.add_flag("--json", settings.json, "JSON Lines on standard output: one object per terminal, then a summary");
  // For tests against terminals on other ports; real terminals listen on 4370.
  command.add_option("--port", settings.options.port)->check(CLI::Range(1, 65535))->group("");
}

void UsageError(const Console& console, const std::string& message) {
  console.err << "zvfleet: " << message << "\n" << kHelpHint << "\n";
}

// The first word must be a command; CLI11's own words for a stray one
// ("the following argument was not expected") do not say what was meant.
std::optional<std::string> CommandWordError(const std::vector<std::string>& args) {
  if (args.empty()) return "say what to do: zvfleet info|plan|enable-wifi TARGET...";
  const std::string& first = args[0];
  if (first == kInfoCommand || first == kPlanCommand || first == kEnableCommand) return std::nullopt;
  if (!first.empty() && first[0] == '-') {
    return "the command comes first: zvfleet info|plan|enable-wifi TARGET... [OPTIONS]";
  }
  return "\"" + first + "\" is not a command; the commands are info, plan and enable-wifi";
}

std::vector<std::string> Targets(const Words& words, const Console& console, bool& bad) {
  std::vector<std::string> targets = words.targets;
  if (words.retry.empty()) return targets;
  const RetryList retry = TerminalsToRetry(words.retry);
  if (!retry.error.empty()) {
    console.err << "zvfleet: " << retry.error << "\n";
    bad = true;
  }
  // Checked apart first, so a bad address names the report it came from.
  if (!retry.addresses.empty()) {
    for (const std::string& error : ParseTargets(retry.addresses).errors) {
      console.err << "zvfleet: --retry " << words.retry << ": " << error << "\n";
      bad = true;
    }
  }
  targets.insert(targets.end(), retry.addresses.begin(), retry.addresses.end());
  return targets;
}

// The parsed words checked and turned into settings; every mistake is said
// before any terminal is contacted.
std::optional<Settings> Interpret(const Words& words, Settings settings, const Console& console, int& status) {
  settings.options.restart = !words.no_restart;
  settings.options.force = words.force;
  if (!words.jobs.empty()) {
    std::string error;
    std::optional<int> jobs = WholeNumber(words.jobs, 1, kMaxJobs, error);
    if (!jobs) {
      UsageError(console, "--jobs " + words.jobs + ": " + error);
      return std::nullopt;
    }
    settings.jobs = *jobs;
  }
  if (!words.report.empty()) settings.report_path = words.report;
  if (settings.report_path && !ReportFormatFor(*settings.report_path)) {
    UsageError(console, "--report " + *settings.report_path + ": the name must end in .csv or .json");
    return std::nullopt;
  }
  if (words.targets.empty() && words.retry.empty()) {
    UsageError(console, "no terminals given: name at least one TARGET, or --retry REPORT");
    return std::nullopt;
  }
  bool bad = false;
  const std::vector<std::string> target_words = Targets(words, console, bad);
  if (!bad && target_words.empty()) {
    console.out << "zvfleet: nothing to retry: every terminal of " << words.retry
                << " is enabled or already enabled\n";
    status = kExitSucceeded;
    return std::nullopt;
  }
  TargetList list = ParseTargets(target_words);
  for (const std::string& error : list.errors) console.err << "zvfleet: " << error << "\n";
  if (bad || !list.errors.empty()) {
    console.err << "zvfleet: nothing was done; correct the targets and run again\n";
    return std::nullopt;
  }
  settings.targets = std::move(list.addresses);
  status = kExitSucceeded;
  return settings;
}

// The settings, or the exit status when there is nothing to run (help,
// version, errors).
std::optional<Settings> ReadCommandLine(const std::vector<std::string>& args, const Console& console,
                                        int& status) {
  CLI::App app("zvfleet: switch on the WiFi function of many Zelvora terminals at once", "zvfleet");
  app.footer(kFooter);
  app.set_version_flag("--version", std::string("zvfleet ") + kVersion, "Print the version and exit");
  app.require_subcommand(1);
  Settings settings;
  Words words;
  CLI::App* info = app.add_subcommand(
      kInfoCommand, "Show each terminal's identity and its \"WIFI\" and \"ZVWIFI\" values; writes nothing");
  CLI::App* plan = app.add_subcommand(
      kPlanCommand, "Say per terminal what enable-wifi would do (would enable, already enabled, ...); writes nothing");
  CLI::App* enable = app.add_subcommand(
      kEnableCommand, "Write \"WIFI\" and \"ZVWIFI\" as \"1\" on each terminal, verify, enable, restart");
  for (CLI::App* command : {info, plan, enable}) {
    AddCommonOptions(*command, words, settings);
    command->footer(kFooter);
  }
  enable->add_flag("--no-restart", words.no_restart, "Do not restart the terminals after writing");
  enable->add_flag("--force", words.force, "Write and restart even terminals that already read \"1\"");
  status = kExitUsage;
  const bool asks_for_help_or_version =
      std::any_of(args.begin(), args.end(), [](const std::string& w) { return w == "--help" || w == "-h" || w == "--version"; });
  if (!asks_for_help_or_version) {
    if (std::optional<std::string> error = CommandWordError(args)) {
      UsageError(console, *error);
      return std::nullopt;
    }
  }
  try {
    Parse(app, args);
  } catch (const CLI::Success& done) {
    status = app.exit(done, console.out, console.err);
    return std::nullopt;
  } catch (const CLI::ExtrasError& error) {
    // CLI11 says "The following argument was not expected: --x"; every
    // word a command takes is a TARGET, so what is left is an unknown option.
    const std::string what = error.what();
    const std::size_t colon = what.find(": ");
    const std::string words = colon == std::string::npos ? what : what.substr(colon + 2);
    UsageError(console, words + ": no such option (the options are in zvfleet " +
                            (app.get_subcommands().empty() ? std::string("--help")
                                                           : app.get_subcommands()[0]->get_name() + " --help") +
                            ")");
    return std::nullopt;
  } catch (const CLI::ParseError& error) {
    UsageError(console, error.what());
    return std::nullopt;
  }
  settings.command = info->parsed() ? kInfoCommand : plan->parsed() ? kPlanCommand : kEnableCommand;
  return Interpret(words, std::move(settings), console, status);
}

std::string Padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// Terminal texts are shown, never obeyed: each goes through ShownText, so a
// control character, an invisible one or a flood of text from a terminal
// can neither add a line, hide part of one, nor redraw the screen.
std::string ResultLine(const TerminalResult& result) {
  std::string line = Padded(result.address, 16) + Padded(VerdictName(result.verdict), 17);
  if (!Succeeded(result.verdict) && result.verdict != Verdict::Skipped) {
    if (result.verdict != Verdict::Unreachable && result.step) line += std::string("at ") + StepName(*result.step) + ": ";
    line += ShownText(result.detail);
  }
  if (result.verdict == Verdict::WouldEnable) {
    const auto value = [](const std::optional<std::string>& v) { return v ? "\"" + ShownText(*v) + "\"" : "(refused)"; };
    line += "WIFI " + value(result.wifi) + ", ZVWIFI " + value(result.zvwifi);
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

std::string InfoBlock(const TerminalResult& result) {
  std::string block = ResultLine(result);
  if (result.verdict != Verdict::Read) return block;
  for (std::size_t i = 0; i < pass::kIdentityCount; ++i) {
    if (result.identity[i]) block += std::string("  ") + pass::kIdentity[i].label + ShownText(*result.identity[i]) + "\n";
  }
  const auto value = [](const std::optional<std::string>& v) { return v ? ShownText(*v) : "(not answered)"; };
  return block + "  WIFI: " + value(result.wifi) + "\n  ZVWIFI: " + value(result.zvwifi) + "\n";
}

// What the technician sees while the run goes on. Workers report to it from
// their threads; the main thread redraws the live line between reports.
class Progress {
 public:
  Progress(const Console& console, const Settings& settings)
      : console_(console),
        info_(settings.command == kInfoCommand),
        every_line_(settings.command != kEnableCommand),
        json_(settings.json),
        live_(console.live && !settings.json),
        total_(settings.targets.size()) {}

  void Begin() {
    std::lock_guard lock(mutex_);
    ++in_flight_;
  }

  void Finish(const TerminalResult& result, bool was_in_flight) {
    std::lock_guard lock(mutex_);
    if (was_in_flight) --in_flight_;
    ++done_;
    if (!Succeeded(result.verdict)) ++failed_;
    if (json_) {
      console_.out << TerminalJsonLine(result);
    } else if (!live_ || every_line_ || !Succeeded(result.verdict)) {
      // On a console the progress line stands for the successes of enable-wifi.
      ClearLiveLine();
      console_.out << (info_ ? InfoBlock(result) : ResultLine(result));
    }
    if (live_) DrawLiveLine();
    console_.out.flush();
    changed_.notify_all();
  }

  // Redraws the live line until every terminal is done.
  void Follow() {
    std::unique_lock lock(mutex_);
    while (done_ < total_) {
      changed_.wait_for(lock, std::chrono::milliseconds(250));
      if (live_) {
        DrawLiveLine();
        console_.out.flush();
      }
    }
    ClearLiveLine();
  }

  double Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

 private:
  std::size_t Columns() const {
    const std::size_t columns = console_.columns ? console_.columns() : 0;
    return columns ? columns : kDefaultColumns;
  }

  void DrawLiveLine() {
    const double seconds = Seconds();
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f/s", seconds > 0 ? static_cast<double>(done_) / seconds : 0.0);
    std::string line = "done " + std::to_string(done_) + "/" + std::to_string(total_) + "  failed " +
                       std::to_string(failed_) + "  in flight " + std::to_string(in_flight_) + "  " + rate;
    // One column short of the width: a line that fills the last column
    // makes some consoles move to the next line at once.
    line.resize(std::min(line.size(), Columns() - 1));
    const std::size_t width = line.size();
    if (line.size() < live_width_) line += std::string(live_width_ - line.size(), ' ');
    console_.out << "\r" << line;
    live_width_ = width;
  }

  // Blanks rather than an escape sequence: every console understands them.
  void ClearLiveLine() {
    if (!live_ || live_width_ == 0) return;
    console_.out << "\r" << std::string(live_width_, ' ') << "\r";
    live_width_ = 0;
  }

  const Console& console_;
  const bool info_, every_line_, json_, live_;
  const std::size_t total_;
  const Clock::time_point start_ = Clock::now();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t done_ = 0, failed_ = 0, in_flight_ = 0, live_width_ = 0;
};

TerminalResult Skipped(Ipv4 address) {
  TerminalResult result;
  result.address = FormatIpv4(address);
  result.verdict = Verdict::Skipped;
  result.detail = "not started: the run was interrupted";
  return result;
}

TerminalResult RunOne(const Settings& settings, IZvTerm& term, const std::string& address) {
  if (settings.command == kInfoCommand) return pass::ReadInfo(term, address, settings.options.port);
  if (settings.command == kPlanCommand) return pass::Plan(term, address, settings.options);
  return pass::EnableWifi(term, address, settings.options);
}

bool Stopped(const Console& console) { return console.stop && console.stop->load(); }

std::vector<TerminalResult> RunAll(const Settings& settings, const Console& console, const TermFactory& make_term,
                                   Progress& progress) {
  std::vector<TerminalResult> results(settings.targets.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    std::unique_ptr<IZvTerm> term = make_term();
    for (std::size_t i; (i = next++) < settings.targets.size();) {
      const Ipv4 address = settings.targets[i];
      if (Stopped(console)) {
        results[i] = Skipped(address);
        progress.Finish(results[i], false);
        continue;
      }
      progress.Begin();
      results[i] = RunOne(settings, *term, FormatIpv4(address));
      progress.Finish(results[i], true);
    }
  };
  const std::size_t jobs = std::min<std::size_t>(static_cast<std::size_t>(settings.jobs), settings.targets.size());
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < jobs; ++i) workers.emplace_back(work);
  progress.Follow();
  for (std::thread& worker : workers) worker.join();
  return results;
}

void PrintSummary(std::ostream& out, const std::vector<TerminalResult>& results, double seconds) {
  std::map<Verdict, std::size_t> counts;
  std::vector<std::string> left_disabled;
  for (const TerminalResult& result : results) {
    ++counts[result.verdict];
    if (result.left_disabled) left_disabled.push_back(result.address);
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
  if (!left_disabled.empty()) {
    out << "left disabled, needs a visit:";
    for (const std::string& address : left_disabled) out << " " << address;
    out << "\n";
  }
}

std::unique_ptr<std::ofstream> OpenReport(const std::string& path) {
  const std::filesystem::path file(std::u8string(path.begin(), path.end()));
  auto stream = std::make_unique<std::ofstream>(file, std::ios::binary | std::ios::trunc);
  if (!*stream) return nullptr;
  return stream;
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

}  // namespace

std::unique_ptr<IZvTerm> MakeSdkTerm() { return std::make_unique<TCZvTerm>(); }

int RunFleet(const std::vector<std::string>& args, const Console& console, const TermFactory& make_term) {
  int status = kExitSucceeded;
  std::optional<Settings> settings = ReadCommandLine(args, console, status);
  if (!settings) return status;
  // Opened before any terminal is touched: a report that cannot be written
  // is a bad argument, not a surprise after the site has been updated.
  std::unique_ptr<std::ofstream> report;
  if (settings->report_path) {
    report = OpenReport(*settings->report_path);
    if (!report) {
      UsageError(console, "cannot write the report " + *settings->report_path +
                              " (does its folder exist, and may it be written?)");
      return kExitUsage;
    }
  }
  RunFacts facts{CommandText(args), settings->command, std::chrono::system_clock::now(), {}};
  Progress progress(console, *settings);
  const std::vector<TerminalResult> results = RunAll(*settings, console, make_term, progress);
  facts.finished_at = std::chrono::system_clock::now();
  if (settings->json) {
    console.out << SummaryJsonLine(facts, results);
  } else {
    PrintSummary(console.out, results, progress.Seconds());
  }
  const bool all_succeeded = std::all_of(results.begin(), results.end(),
                                         [](const TerminalResult& r) { return Succeeded(r.verdict); });
  status = all_succeeded ? kExitSucceeded : kExitFailed;
  if (report) {
    WriteReport(*report, *ReportFormatFor(*settings->report_path), facts, results);
    report->close();
    if (!*report) {
      console.err << "zvfleet: writing the report " << *settings->report_path << " failed\n";
      status = kExitFailed;
    }
  }
  if (Stopped(console)) {
    console.err << "zvfleet: interrupted; the terminals not started are \"skipped\""
                << (settings->report_path ? "; zvfleet " + settings->command + " --retry " + *settings->report_path +
                                                " does them"
                                          : std::string())
                << "\n";
    status = kExitInterrupted;
  }
  console.out.flush();
  return status;
}

}  // namespace zv::fleet
