#include "command_line.h"

#include <algorithm>

#include <CLI/CLI.hpp>

#include "cli/number.h"
#include "cli/program.h"
#include "report.h"
#include "retry.h"
#include "zv_version.h"

namespace zv::fleet {
namespace {

constexpr int kMaxJobs = 256;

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
    std::optional<long long> jobs = cli::WholeNumber(words.jobs, 1, kMaxJobs, error);
    if (!jobs) {
      UsageError(console, "--jobs " + words.jobs + ": " + error);
      return std::nullopt;
    }
    settings.jobs = static_cast<int>(*jobs);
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

}  // namespace

std::optional<Settings> ReadCommandLine(const std::vector<std::string>& args, const Console& console,
                                        int& status) {
  CLI::App app("zvfleet: switch on the WiFi function of many Zelvora terminals at once", "zvfleet");
  app.footer(kFooter);
  cli::AddVersionFlag(app, "zvfleet");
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

void UsageError(const Console& console, const std::string& message) {
  cli::UsageError(console.err, "zvfleet", message, "the commands, the TARGETs and examples");
}

}  // namespace zv::fleet
