/*
 * Turns zvfleet's arguments into Settings, or into an exit status with nothing contacted.
 * ReadCommandLine checks the command word, lets CLI11 fill one shared Words and Settings for
 * whichever subcommand is named, and handles help, version and new-key itself. Interpret then
 * turns the words into settings through ReadNumbers, the report names, Targets and ReadKeys, in
 * that order. Targets merges the TARGET words with a --retry report's addresses, marks those whose
 * restart is required, drops the excluded ones and gives each address its line's reach. Every
 * failure prints why and returns no settings, with the status left at kExitUsage unless a step set
 * another.
 */
#include "command_line.h"

#include <algorithm>
#include <unordered_set>

#include <CLI/CLI.hpp>

#include "cli/number.h"
#include "cli/program.h"
#include "keys_command.h"
#include "report.h"
#include "retry.h"
#include "zv_version.h"

namespace zv::fleet {
namespace {


// The help's closing text: the top-level help shows it once, and each command shows it in its own
// --help through the footer set below.
const char kFooter[] = R"(TARGET is one of:
  10.20.0.11               one address
  10.20.0.11-10.20.0.60    a range, first and last included (at most 65536)
  10.20.0.0/24             a block, prefix /16 to /32: every address of it,
                           less the first and the last from /30 down to /16
  @site.txt                a file with one of the above a line;
                           '#' starts a comment, blank lines are skipped
A line of an @FILE may give its own --port, --machine, --connect-timeout and
--reply-timeout after the TARGET ("10.20.0.11-10.20.0.20 --port 4371"): they
take the command line's place for that line's terminals. Several TARGETs may
be given; an address named twice is visited once, and --exclude TARGET (as
often as needed) leaves addresses out. A bad TARGET is reported and nothing
at all is contacted. --retry REPORT adds the terminals of an earlier report
whose result was neither "enabled" nor "already enabled"; one whose earlier
pass stopped at or after a write, or was partly written or interrupted, is
written and restarted again even when both options read "1" (it may never
have been restarted).

Each terminal is reached on port 4370 as machine 1 (--port, --machine), and
every wait is bounded: 3 s to connect (--connect-timeout), 5 s for an answer
(--reply-timeout). Without --jobs, zvfleet works on as many terminals at once
as the waiting allows (32 at first, more while the terminals keep it
waiting, at most 1024).

Results, one per terminal:
  read             info: the identity and both options read
  would enable     plan: an option is not "1", so enable-wifi would write it
  enabled          "WIFI" and "ZVWIFI" written as "1", read back as "1",
                   the terminal enabled again and restarted (unless
                   --no-restart), and after the restart it answered again
                   with both "1" (unless --no-verify-after-restart)
  already enabled  both already read "1" and no earlier run of --retry left
                   it unrestarted: the terminal is left alone, not disabled,
                   not written and not restarted (use --force to redo it)
  partly written   a write did not finish and may have taken effect: the
                   values before and after are given; the terminal is in
                   operation again and the next run (--retry) completes it
  refused          the terminal said no; the step is named (for info: a
                   part of the identity; for plan: a read)
  wrong machine number
                   the terminal answers to another machine number: --machine
  unreachable      no terminal answered at the address: nothing listens there,
                   no answer within the connect limit, or not a terminal
  slow             no answer within the limit, but a second try with twice
                   the limit was answered: --connect-timeout, --reply-timeout
  failed           a lost link, no reply in time, an invalid reply, another
                   protocol version, a value not kept, or no answer after
                   the restart; step and reason given
  skipped          not started: the run was stopped first, or --max-fail
  interrupted      in flight when a second stop signal ended the run
After any failure past the disable step the terminal is enabled again, on a
new link if need be; a terminal that could not be is marked "left disabled".

Output: on a console one progress line (done, failed, in flight, rate) with
the problems above it; in a pipe or file one line per terminal. A summary ends
both. With --json, standard output is JSON Lines instead: one object per
terminal as it finishes (the report's columns), then one summary object.

Report columns (--report FILE, as many as wanted: CSV or JSON by its ending;
in CSV an absent value is an empty cell, in JSON null):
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
  wifi, zvwifi     the two options as first read (before any write)
  wifi_after, zvwifi_after
                   the two options read back after writing (for partly
                   written: on a new link; after a restart: as it came back)
  back_after_restart
                   true: answered again after its restart with both "1";
                   false: did not; empty when not restarted or not checked
  left_disabled    true when the terminal may be out of operation: go and see it
  keyed            with keys: true when its links are keyed (a key is held
                   for it), false when reached unkeyed; empty without keys
  key_id           the id of the key used or tried, never the key
  allows_unkeyed   true: on its keyed link the terminal said it takes unkeyed
                   links too (a migration); empty when no keyed link was made
  new_key_id       set-key: the id of the new key
  reachable_with   set-key: the keys that surely open it now: "old key",
                   "new key" or "old or new key"
  seconds          how long its pass took
CSV cells show terminal texts as the console does (control and invisible
characters as '^', at most 256 characters, a leading formula sign made text
with an apostrophe); JSON keeps them exact. The JSON report also holds
schema_version, tool_version, command, started_at and finished_at (UTC) and a
summary with the count of each result.

Ctrl-C (or SIGTERM, SIGHUP; on Windows also closing the console, logoff and
shutdown) starts no further terminal; those under way finish their pass (a
terminal disabled is enabled again), the reports hold what was done and the
rest as "skipped", and the exit status is 130. A second one ends the run at
once: each terminal in flight that may be out of operation is enabled on a
new link, and the reports name those in flight "interrupted". A report is
written to a temporary file beside it and renamed into place: whatever
stops the run, its path holds the earlier report or the new one, whole.

Keyed links: with --keys FILE (or ZVFLEET_KEYS naming the file; never a key
itself) every terminal the file holds a key for is reached on a keyed link,
and never unkeyed, whatever it answers. A terminal the file holds no key for
is a usage error, unless --allow-unkeyed (a site in migration) has it
reached unkeyed. Key results: "wrong key" (it holds another key: compare key
ids), "needs a key" (no key held for it, and it takes keyed links only),
"has no key" (a key is held for it, but it has none). A key is never shown
or written to a report: its 8-character key id is.
  zvfleet new-key      prints one new key in its text form
  zvfleet set-key TARGET... --keys OLD --new-keys NEW
                       sets each terminal's key: SetKey on a link made with
                       the current key, the new key proven on a new link,
                       then committed there. Results "key set", "key already
                       set"; new_key_id and reachable_with ("old key", "new
                       key", "old or new key": the keys that surely open it,
                       wherever the change stopped) say where each stands.
                       Run it again (or --retry REPORT) to finish what
                       stopped: it tries the current key, then the new one.

Exit status: 0 every terminal succeeded, 1 any did not (or a report could
not be written), 2 bad arguments (nothing contacted), 130 interrupted.

Examples:
  zvfleet info 10.20.0.11
  zvfleet plan 10.20.0.0/24
  zvfleet enable-wifi 10.20.0.0/24 --report site.csv
  zvfleet enable-wifi --retry site.csv --report site-again.csv
  zvfleet enable-wifi @site.txt --batch 20 --max-fail 5% --report r.csv --report r.json
  zvfleet enable-wifi @site.txt --no-restart --jobs 8 --json
  zvfleet enable-wifi 10.20.0.0/24 --keys site.keys --report r.csv
  zvfleet set-key 10.20.0.0/24 --keys site.keys --new-keys site-new.keys --report keys.csv)";

// The numeric options are kept as the words typed, so Read can quote them together with the
// option's name; an empty word means the option was not given.
struct Words {
  std::vector<std::string> targets, excluded, reports;
  std::string retry, jobs, port, machine, connect_timeout, reply_timeout, batch, max_fail, verify_limit;
  bool no_restart = false, force = false, no_verify = false;
  KeyWords key_words;
};

// CLI11 wants the words last first.
void Parse(CLI::App& app, std::vector<std::string> args) {
  // Taken by value, so the reversal leaves the caller's arguments untouched.
  std::reverse(args.begin(), args.end());
  app.parse(std::move(args));
}

// Adds the options that info, plan, enable-wifi and set-key share; all of them write into the same
// Words, which works because only one command is parsed.
void AddCommonOptions(CLI::App& command, Words& words, Settings& settings) {
  // The positional TARGET takes every word that no option claims, so a stray word becomes a target
  // rather than an error.
  command.add_option("TARGET", words.targets, "Address, first-last range, a.b.c.d/N block, or @FILE")
      ->type_name("");
  command.add_option("--exclude", words.excluded, "Leave out these addresses (a TARGET; repeatable)")
      ->type_name("TARGET")
      ->allow_extra_args(false);
  command.add_option("-j,--jobs", words.jobs,
                     "Terminals worked on at the same time (default: as many as the waiting allows, at most 1024)")
      ->type_name("N");
  command.add_option("--port", words.port, "The terminals' port (default 4370)")->type_name("N");
  command.add_option("--machine", words.machine, "The terminals' machine number (default 1)")->type_name("N");
  command.add_option("--connect-timeout", words.connect_timeout, "Seconds to connect (default 3)")->type_name("S");
  command.add_option("--reply-timeout", words.reply_timeout, "Seconds for each answer (default 5)")->type_name("S");
  command.add_option("--max-fail", words.max_fail,
                     "Start no new terminal after N failures, or P% of the terminals; those in flight finish")
      ->type_name("N|P%");
  command.add_option("--report", words.reports,
                     "Also write one row per terminal to FILE, CSV or JSON by its ending (.csv, .json); repeatable")
      ->type_name("FILE")
      ->allow_extra_args(false);
  command.add_option("--retry", words.retry,
                     "Also the terminals of an earlier report whose result was neither enabled nor already enabled")
      ->type_name("REPORT");
  // Bound straight into settings rather than Words, since a flag needs no checking.
  command.add_flag("--json", settings.json, "JSON Lines on standard output: one object per terminal, then a summary");
}

// Each number word checked, the mistake said with the option's name.
template <typename Number, typename Parse>
bool Read(const std::string& word, const char* option, Parse parse, Number& into, const Console& console) {
  // An option that was not given leaves into at the default its caller set.
  if (word.empty()) return true;
  std::string problem;
  const auto value = parse(word, problem);
  if (!value) {
    UsageError(console, std::string(option) + " " + word + ": " + problem);
    return false;
  }
  // The parser's range bounds the value before the cast, so --port 70000 is refused by whole(1,
  // 65535) rather than narrowed.
  into = static_cast<Number>(*value);
  return true;
}

// On a bad word, problem holds the reason and nothing is returned.
std::optional<FailLimit> ParseFailLimit(const std::string& word, std::string& problem) {
  FailLimit limit;
  // A trailing % makes a share: "5%" gives percent 5 with is_percent set. Without it the word is a
  // count from 0 to 1000000, so "10" gives count 10.
  if (!word.empty() && word.back() == '%') {
    std::optional<double> percent = cli::DecimalNumber(word.substr(0, word.size() - 1), 0, 100, problem);
    if (!percent) return std::nullopt;
    limit.is_percent = true;
    limit.percent = *percent;
    return limit;
  }
  std::optional<long long> count = cli::WholeNumber(word, 0, 1000000, problem);
  if (!count) return std::nullopt;
  limit.count = static_cast<std::size_t>(*count);
  return limit;
}

// The first word must be a command; CLI11's own words for a stray one
// ("the following argument was not expected") do not say what was meant.
std::optional<std::string> CommandWordError(const std::vector<std::string>& args) {
  // Runs before CLI11 and is skipped when help or version is asked for, so only a real first word
  // is judged here.
  if (args.empty()) return "say what to do: zvfleet info|plan|enable-wifi|set-key TARGET..., or zvfleet new-key";
  const std::string& first = args[0];
  if (first == kInfoCommand || first == kPlanCommand || first == kEnableCommand || first == kSetKeyCommand ||
      first == kNewKeyCommand) {
    return std::nullopt;
  }
  // A leading dash means an option came before the command, as in zvfleet --jobs 4 info.
  if (!first.empty() && first[0] == '-') {
    return "the command comes first: zvfleet info|plan|enable-wifi|set-key TARGET... [OPTIONS]";
  }
  return "\"" + first + "\" is not a command; the commands are info, plan, enable-wifi, set-key and new-key";
}

std::chrono::milliseconds Milliseconds(double seconds) {
  // Rounds to the nearest millisecond: 2.5 s gives 2500 ms, 0.0015 s gives 2 ms, and the smallest
  // allowed value, 0.001 s, gives 1 ms.
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000 + 0.5));
}

// The command line's numbers into the settings; false after saying what
// is wrong.
bool ReadNumbers(const Words& words, Settings& settings, Reach& reach, const Console& console) {
  // These build parsers with fixed bounds, so each Read below names its range at the call.
  const auto whole = [](long long least, long long greatest) {
    return [=](const std::string& word, std::string& problem) {
      return cli::WholeNumber(word, least, greatest, problem);
    };
  };
  const auto seconds = [](double least, double greatest) {
    return [=](const std::string& word, std::string& problem) {
      return cli::DecimalNumber(word, least, greatest, problem);
    };
  };
  // The defaults are in seconds; jobs and batch stay 0 when not given, since both of their ranges
  // start at 1.
  double connect = 3, reply = 5, verify = 120;
  int jobs = 0, batch = 0;
  // The || chain stops at the first bad word, so one run reports only one numeric mistake; reach's
  // fields are written directly and the rest go into locals.
  if (!Read(words.jobs, "--jobs", whole(1, kMaxJobs), jobs, console) ||
      !Read(words.port, "--port", whole(1, 65535), reach.port, console) ||
      !Read(words.machine, "--machine", whole(0, 2147483647), reach.machine, console) ||
      !Read(words.connect_timeout, "--connect-timeout", seconds(0.001, 600), connect, console) ||
      !Read(words.reply_timeout, "--reply-timeout", seconds(0.001, 600), reply, console) ||
      !Read(words.batch, "--batch", whole(1, kMaxJobs), batch, console) ||
      !Read(words.verify_limit, "--verify-limit", seconds(0.001, 3600), verify, console)) {
    return false;
  }
  // --max-fail has its own two-form parser and its own hint in the message.
  if (!words.max_fail.empty()) {
    std::string problem;
    settings.max_fail = ParseFailLimit(words.max_fail, problem);
    if (!settings.max_fail) {
      UsageError(console, "--max-fail " + words.max_fail + ": " + problem + " (a count, or a share such as 10%)");
      return false;
    }
  }
  // A 0 here keeps whatever Settings already holds for jobs and batch.
  if (jobs) settings.jobs = jobs;
  if (batch) settings.batch = batch;
  // Set even when the option was not given, from the defaults above: with no --reply-timeout the
  // limit is 5000 ms.
  reach.connect_limit = Milliseconds(connect);
  reach.reply_limit = Milliseconds(reply);
  settings.verify_limit = Milliseconds(verify);
  return true;
}

// A line of an @FILE may override any of these four; whatever it leaves out comes from the command
// line's reach.
Reach Reached(const Reach& defaults, const ReachWords& line) {
  Reach reach = defaults;
  if (line.port) reach.port = *line.port;
  if (line.machine) reach.machine = *line.machine;
  if (line.connect_limit) reach.connect_limit = *line.connect_limit;
  if (line.reply_limit) reach.reply_limit = *line.reply_limit;
  return reach;
}

// The terminals to visit: the TARGETs, then those of --retry, less the
// excluded. Every mistake in any of them is said, and nothing is done.
std::optional<std::vector<Target>> Targets(const Words& words, const Reach& defaults, const Console& console,
                                           int& status) {
  // target_words ends up as the TARGET words followed by the retry addresses; restart_required
  // runs parallel to it and stays empty without --retry.
  std::vector<std::string> target_words = words.targets;
  std::vector<bool> restart_required;
  bool bad = false;
  if (!words.retry.empty()) {
    // A report that cannot be read leaves retry.error set; its addresses are still checked, so
    // every problem gets printed.
    const RetryList retry = TerminalsToRetry(words.retry);
    if (!retry.error.empty()) {
      console.err << "zvfleet: " << retry.error << "\n";
      bad = true;
    }
    // Checked apart first, so a bad address names the report it came from.
    if (!retry.addresses.empty()) {
      // A bad address here is printed with the report's name. These same words are parsed again
      // below with the TARGETs, where they are already clean and add no second message.
      for (const std::string& error : ParseTargets(retry.addresses).errors) {
        console.err << "zvfleet: --retry " << words.retry << ": " << error << "\n";
        bad = true;
      }
    }
    // An empty retry list with no TARGETs ends with a success status and no settings: there is
    // nothing to do and nothing is contacted.
    if (!bad && retry.addresses.empty() && words.targets.empty()) {
      console.out << "zvfleet: nothing to retry: every terminal of " << words.retry
                  << " is enabled or already enabled\n";
      status = kExitSucceeded;
      return std::nullopt;
    }
    // false for each TARGET word, then the report's own flags, so entry k of restart_required
    // belongs to word k of target_words.
    restart_required.assign(words.targets.size(), false);
    target_words.insert(target_words.end(), retry.addresses.begin(), retry.addresses.end());
    restart_required.insert(restart_required.end(), retry.restart_required.begin(), retry.restart_required.end());
  }
  // Any retry problem stops the run here, before the TARGETs are parsed.
  if (bad) {
    console.err << "zvfleet: nothing was done; correct the report and run again\n";
    return std::nullopt;
  }
  // Every error in the TARGETs and in --exclude is printed before the decision below, so one run
  // lists them all.
  TargetList list = ParseTargets(target_words);
  for (const std::string& error : list.errors) console.err << "zvfleet: " << error << "\n";
  TargetList excluded;
  if (!words.excluded.empty()) {
    excluded = ParseTargets(words.excluded);
    for (const std::string& error : excluded.errors) console.err << "zvfleet: --exclude: " << error << "\n";
  }
  if (bad || !list.errors.empty() || !excluded.errors.empty()) {
    console.err << "zvfleet: nothing was done; correct the targets and run again\n";
    return std::nullopt;
  }
  // A retried address may also be a TARGET word: required when either says so.
  std::unordered_set<Ipv4> required;
  if (!restart_required.empty()) {
    // Only the retry words are parsed again, so their i-th address lines up with flag
    // targets.size() + i, and the loop stops at whichever list ends first. With two TARGET words
    // and retry flags false, true, the second retried address is required.
    TargetList retried = ParseTargets(std::vector<std::string>(target_words.begin() + static_cast<std::ptrdiff_t>(words.targets.size()), target_words.end()));
    for (std::size_t i = 0; i < retried.addresses.size() && i + words.targets.size() < restart_required.size(); ++i) {
      if (restart_required[words.targets.size() + i]) required.insert(retried.addresses[i]);
    }
  }
  // Addresses are compared rather than words, so an exclusion by range or block removes an address
  // however it was named.
  const std::unordered_set<Ipv4> left_out(excluded.addresses.begin(), excluded.addresses.end());
  std::vector<Target> targets;
  for (std::size_t i = 0; i < list.addresses.size(); ++i) {
    if (left_out.count(list.addresses[i])) continue;
    // list.reach[i] belongs to list.addresses[i]: each kept address takes its own line's overrides
    // and its required flag.
    targets.push_back({list.addresses[i], Reached(defaults, list.reach[i]), required.count(list.addresses[i]) > 0});
  }
  // Having every address left out is a usage error, not an empty success.
  if (targets.empty()) {
    UsageError(console, "every terminal named is excluded: nothing to do");
    return std::nullopt;
  }
  return targets;
}

// The parsed words checked and turned into settings; every mistake is said
// before any terminal is contacted.
std::optional<Settings> Interpret(const Words& words, Settings settings, const Console& console, int& status) {
  // Verifying after a restart needs a restart, so --no-restart turns verification off too.
  settings.options.restart = !words.no_restart;
  settings.options.force = words.force;
  settings.verify_after_restart = !words.no_restart && !words.no_verify;
  Reach reach;
  // reach is filled only by ReadNumbers; its port also becomes the options' port below.
  if (!ReadNumbers(words, settings, reach, console)) return std::nullopt;
  settings.options.port = reach.port;
  settings.report_paths = words.reports;
  // Report names are checked before the targets, so a bad ending is reported before any --retry
  // report is read.
  for (const std::string& path : settings.report_paths) {
    if (!ReportFormatFor(path)) {
      UsageError(console, "--report " + path + ": the name must end in .csv or .json");
      return std::nullopt;
    }
  }
  // Either source of terminals will do; having both empty is a usage error raised before any file
  // is read.
  if (words.targets.empty() && words.retry.empty()) {
    UsageError(console, "no terminals given: name at least one TARGET, or --retry REPORT");
    return std::nullopt;
  }
  std::optional<std::vector<Target>> targets = Targets(words, reach, console, status);
  if (!targets) return std::nullopt;
  settings.targets = std::move(*targets);
  // ReadKeys runs with settings.targets already set, so it sees the final list of terminals.
  if (!ReadKeys(words.key_words, settings, console)) return std::nullopt;
  // This is the only place where the status turns to success for a run that goes on.
  status = kExitSucceeded;
  return settings;
}

}  // namespace

std::optional<Settings> ReadCommandLine(const std::vector<std::string>& args, const Console& console,
                                        int& status) {
  // One App with five subcommands; info, plan, enable-wifi and set-key share Words and Settings,
  // which works because exactly one of them is parsed.
  CLI::App app("zvfleet: switch on the WiFi function of many Zelvora terminals at once", "zvfleet");
  app.footer(kFooter);
  // zvfleet --help shows every command with its options (and so does the
  // manual page, made from it); zvfleet COMMAND --help that command's.
  app.set_help_flag();
  // The default help flag is removed and replaced by a help-all flag on -h and --help, so the
  // top-level help lists every command's options.
  app.set_help_all_flag("-h,--help", "Print this help, every command's options included, and exit");
  cli::AddVersionFlag(app, "zvfleet");
  // Exactly one command must be given.
  app.require_subcommand(1);
  Settings settings;
  Words words;
  CLI::App* info = app.add_subcommand(
      kInfoCommand, "Show each terminal's identity and its \"WIFI\" and \"ZVWIFI\" values; writes nothing");
  CLI::App* plan = app.add_subcommand(
      kPlanCommand, "Say per terminal what enable-wifi would do (would enable, already enabled, ...); writes nothing");
  CLI::App* enable = app.add_subcommand(
      kEnableCommand, "Write \"WIFI\" and \"ZVWIFI\" as \"1\" on each terminal, verify, enable, restart");
  CLI::App* set_key = app.add_subcommand(
      kSetKeyCommand, "Set or change each terminal's key: set, proven on a new link, committed (--keys, --new-keys)");
  CLI::App* new_key = app.add_subcommand(kNewKeyCommand, "Print one new key in its text form; contacts nothing");
  // new-key gets none of these options, since it contacts nothing.
  for (CLI::App* command : {info, plan, enable, set_key}) {
    AddCommonOptions(*command, words, settings);
    // The last argument is true only for set-key.
    AddKeyOptions(*command, words.key_words, command == set_key);
    // Shown only with the command's own --help: the top-level help has it once.
    command->footer([command] { return command->parsed() ? std::string(kFooter) : std::string(); });
  }
  // These options exist only on enable-wifi.
  enable->add_flag("--no-restart", words.no_restart, "Do not restart the terminals after writing");
  enable->add_flag("--force", words.force, "Write and restart even terminals that already read \"1\"");
  enable->add_option("--batch", words.batch, "Restart at most N terminals at a time (each until it is back)")
      ->type_name("N");
  bool verify = false;  // the default; the flag is there to say so in a script
  enable->add_flag("--verify-after-restart", verify,
                   "Wait for each restarted terminal to answer again and read WIFI back (the default)");
  enable->add_flag("--no-verify-after-restart", words.no_verify,
                   "Do not wait for each restarted terminal to answer again and read WIFI back");
  enable->add_option("--verify-limit", words.verify_limit,
                     "Seconds a restarted terminal has to go down and answer again (default 120)")
      ->type_name("S");
  // The usage status is the default: every early return below reports bad arguments unless a step
  // sets another status.
  status = kExitUsage;
  // Help and version may appear anywhere, even with no command, so they bypass the command-word
  // check.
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
    // Help or version was asked for: app.exit prints it and gives the exit status to return.
    status = app.exit(done, console.out, console.err);
    return std::nullopt;
  } catch (const CLI::ExtrasError& error) {
    // CLI11 says "The following argument was not expected: --x"; every
    // word a command takes is a TARGET, so what is left is an unknown option.
    const std::string what = error.what();
    // Keeps what follows the first colon: "The following argument was not expected: --x" becomes
    // "--x", and the message reads "--x: no such option (the options are in zvfleet plan --help)"
    // when plan was named.
    const std::size_t colon = what.find(": ");
    const std::string words = colon == std::string::npos ? what : what.substr(colon + 2);
    UsageError(console, words + ": no such option (the options are in zvfleet " +
                            (app.get_subcommands().empty() ? std::string("--help")
                                                           : app.get_subcommands()[0]->get_name() + " --help") +
                            ")");
    return std::nullopt;
  } catch (const CLI::ParseError& error) {
    // Any other parse error is reported in CLI11's own words.
    UsageError(console, error.what());
    return std::nullopt;
  }
  if (new_key->parsed()) {
    // new-key prints its key and returns its own status; no Settings are made.
    status = PrintNewKey(console);
    return std::nullopt;
  }
  // enable-wifi is the remaining case, since exactly one command was parsed and new-key has
  // already returned.
  settings.command = info->parsed()      ? kInfoCommand
                     : plan->parsed()    ? kPlanCommand
                     : set_key->parsed() ? kSetKeyCommand
                                         : kEnableCommand;
  return Interpret(words, std::move(settings), console, status);
}

// Every usage message goes to the error stream with the program's name and a pointer to where the
// commands, the TARGETs and the examples are described.
void UsageError(const Console& console, const std::string& message) {
  cli::UsageError(console.err, "zvfleet", message, "the commands, the TARGETs and examples");
}

}  // namespace zv::fleet
