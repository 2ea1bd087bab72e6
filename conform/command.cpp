/*
 * Reads zvconform's command line, checks it into Settings, and then either lists the selected
 * cases or runs them against one terminal, printing each result as it is decided and writing the
 * optional JUnit and JSON reports. Words holds the raw command-line text, and Check turns it into
 * Settings, returning an exit status when there is nothing to run. RunConform ties these together
 * in a fixed order: parse, check, select, list or run, summarise, commit the reports, and pick the
 * exit status. Command-line errors exit through cli::UsageError, and the run's outcome is
 * kExitPassed, kExitFailed or kExitIncomplete.
 */
#include "command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>

#include "cli/address.h"
#include "keyed/key.h"
#include "keylink/key_file.h"
#include "cli/number.h"
#include "cli/program.h"
#include "text/input_file.h"
#include "text/ipv4.h"
#include "text/output_file.h"
#include "report.h"
#include "suite.h"
#include "zv_version.h"

namespace zv::conform {

namespace {

// Shown after the generated help text. Its exit statuses match the ones RunConform returns at its
// end.
constexpr char kFooter[] = R"(
Each case is a requirement of docs/protocol.md that a terminal must meet, named
by its id; rules the network cannot show are listed as skipped, with why.
A case whose more basic case failed is not run ("depends on R-x-y"): one
fault is one failure. Cases that wait past 30 s run with --slow.
Exit status: 0 every MUST case selected passed, 1 a MUST case failed,
2 the command line is wrong, 3 incomplete: a MUST case could not run
because the terminal declined what it needs (a link, a write, a disable,
a restart), which --allow-skips accepts.

Examples:
  zvconform 127.0.0.1                       the MUST cases against 127.0.0.1:4370
  zvconform 127.0.0.1:5000 --strict --allow-restart --slow --junit report.xml
  zvconform 127.0.0.1 --only R-6.1-3 R-8-4  just those cases
  zvconform 127.0.0.1 --keys site.keys --strict --allow-restart --allow-key-change
                                            the keyed link, key changes included
  zvconform --list                          the cases, without connecting)";

// The options as typed, before any checking: machine and case_timeout stay strings so Check can
// range-check them with its own messages, and their defaults "1" and "5" go through the same
// parsing as typed values.
struct Words {
  std::string target;
  std::vector<std::string> only;
  bool list = false;
  std::string machine = "1";
  bool strict = false;
  bool allow_restart = false;
  bool slow = false;
  bool allow_skips = false;
  bool allow_any_address = false;
  std::string keys;
  bool allow_key_change = false;
  std::string junit, json;
  std::string case_timeout = "5";
};

// "ADDR[:PORT]" as a dotted IPv4 address; a reason on error.
std::optional<Target> ParseTarget(const std::string& text, std::string& error) {
  Target target;
  // The fresh Target's port goes in as the port to use when the text names none, and the result is
  // stored back as dotted text.
  const std::optional<cli::AddressAndPort> parsed =
      cli::ParseAddressAndPort(text, cli::AddressRule::AnyAddress, target.port, 1, error);
  if (!parsed) return std::nullopt;
  target.address = text::FormatIpv4(parsed->address);
  target.port = parsed->port;
  return target;
}

// Every command-line error goes through here so each one gets the same program name prefix and the
// usage exit status.
int UsageError(std::ostream& err, const std::string& message) { return cli::UsageError(err, "zvconform", message); }

// The settings, or the exit status when there is nothing to run.
std::optional<int> Check(const Words& words, Settings& settings, std::ostream& err) {
  // Unknown --only ids are refused before anything else, even with --list, so a typo never quietly
  // selects nothing.
  for (const std::string& id : words.only) {
    const auto& all = AllCases();
    if (std::none_of(all.begin(), all.end(), [&](const Case& c) { return c.id == id; })) {
      return UsageError(err, "--only " + id + ": no such case; zvconform --list shows them");
    }
  }
  std::string problem;
  // The bounds cover the whole uint32 range except 0, so the cast below cannot truncate.
  const std::optional<long long> machine = cli::WholeNumber(words.machine, 1, 4294967295LL, problem);
  if (!machine) return UsageError(err, "--machine: " + problem);
  settings.machine = static_cast<std::uint32_t>(*machine);
  const std::optional<double> case_timeout = cli::DecimalNumber(words.case_timeout, 0.1, 600, problem);
  if (!case_timeout) return UsageError(err, "--case-timeout: " + problem + " (seconds)");
  // Seconds become whole milliseconds, rounded: "2.5" gives 2500 ms, and the smallest allowed
  // value, "0.1", gives 100 ms.
  settings.case_timeout = Ms(static_cast<long long>(std::lround(*case_timeout * 1000)));
  settings.strict = words.strict;
  settings.allow_restart = words.allow_restart;
  settings.slow = words.slow;
  // --list needs the settings that decide selection (strict) but no target, so it returns before
  // the target is required.
  if (words.list) return std::nullopt;
  if (words.target.empty()) return UsageError(err, "name the terminal: zvconform ADDR[:PORT]");
  std::string error;
  const std::optional<Target> target = ParseTarget(words.target, error);
  if (!target) return UsageError(err, error);
  // Only a loopback address is accepted unless the flag is given, because the cases write options
  // and may restart the terminal.
  if (!cli::IsLoopbackAddress(target->address) && !words.allow_any_address) {
    return UsageError(err, target->address +
                               " is not a loopback address: the suite writes options and may restart the "
                               "terminal; add --allow-any-address to run it against a terminal on the network");
  }
  settings.target = *target;
  settings.allow_key_change = words.allow_key_change;
  if (!words.keys.empty()) {
    // A bad key file is refused whole, naming file and line (never a key).
    try {
      const keylink::KeyRing ring = keylink::KeyRing::Load(std::filesystem::u8path(words.keys));
      const auto octets = text::ParseDottedIpv4(target->address);
      // The key is looked up by the target's address as a number; when the file holds no entry for
      // it, settings.key stays empty and the run is unkeyed, which KeyingText then reports.
      if (const keylink::KeyEntry* entry = ring.Find(text::Ipv4Number(*octets))) settings.key = *entry;
    } catch (const keylink::KeyFileError& error) {
      return UsageError(err, std::string("--keys: ") + error.what());
    }
  }
  return std::nullopt;
}

// How the run meets the terminal: keyed (by key id, never the key) or not.
std::string KeyingText(const Words& words, const Settings& settings) {
  // Gives an empty string when no --keys was given. For example, "site.keys" with no matching
  // entry gives ", unkeyed (site.keys holds no key for it)". When a key is used, only its key id
  // is printed.
  if (!settings.key) return words.keys.empty() ? "" : ", unkeyed (" + words.keys + " holds no key for it)";
  return std::string(", keyed with ") + (settings.key->site ? "a key derived from site key " : "key ") +
         keyed::KeyId(settings.key->key);
}

// A report goes to a temporary file of its own, made before the run so an
// unwritable path is found at once, and renamed into place when whole: the
// path holds the earlier report or the new one, and no file at a guessable
// name is ever followed or overwritten.
using Report = std::unique_ptr<text::OutputFile>;

bool Commit(const Report& report, const std::string& text, std::ostream& err) {
  // A null report means that report was not asked for, which counts as written.
  if (!report) return true;
  std::string problem;
  if (report->Commit(text, problem)) return true;
  err << "zvconform: could not write " << text::Echo(report->Path()) << ": " << problem << "\n";
  return false;
}

// Two reports to one file would leave only the second.
bool SamePath(const std::string& a, const std::string& b) {
  // An empty path means no report, so it never clashes with another.
  if (a.empty() || b.empty()) return false;
  const auto resolved = [](const std::string& path) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(std::filesystem::u8path(path), error);
    return std::filesystem::weakly_canonical(absolute, error).lexically_normal();
  };
  // A literal match is tried first. Otherwise both paths are made absolute and normalised, so
  // "r.xml" and "./r.xml" count as the same file.
  return a == b || resolved(a) == resolved(b);
}

}  // namespace

int RunConform(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CLI::App app("zvconform: checks a terminal against the link protocol, case by case", "zvconform");
  app.footer(kFooter);
  cli::AddVersionFlag(app, "zvconform");
  Words words;
  app.add_option("ADDR[:PORT]", words.target, "The terminal under test (port 4370 unless given)")->type_name("");
  // Takes one or more ids, either as separate words or split on commas, so "R-6.1-3,R-8-4" equals
  // "R-6.1-3 R-8-4".
  app.add_option("--only", words.only, "Run just these cases (ids as --list shows them)")
      ->type_name("ID")
      ->expected(1, -1)
      ->delimiter(',');
  app.add_flag("--list", words.list, "Print the cases and exit, without connecting");
  app.add_option("--machine", words.machine, "The terminal's machine number (default 1)")->type_name("N");
  app.add_flag("--strict", words.strict, "Also the SHOULD cases");
  app.add_flag("--allow-restart", words.allow_restart, "Also the cases that restart the terminal");
  app.add_flag("--slow", words.slow, "Also the cases that wait past 30 s (R-7.5-2: 31 s)");
  app.add_flag("--allow-skips", words.allow_skips,
               "Exit 0, not 3, when a MUST case could not run because the terminal declined what it needs");
  app.add_option("--junit", words.junit, "Also write a JUnit XML report to FILE")->type_name("FILE");
  app.add_option("--json", words.json, "Also write a JSON report to FILE")->type_name("FILE");
  app.add_option("--case-timeout", words.case_timeout,
                 "Longest wait for the terminal within a case, in seconds (default 5)")
      ->type_name("S");
  app.add_flag("--allow-any-address", words.allow_any_address, "Allow a terminal that is not on loopback");
  app.add_option("--keys", words.keys,
                 "Key file (lines \"TARGET KEY\" or \"TARGET site KEY\"): with a key for the terminal, the run "
                 "checks the keyed link (protocol version 2) in place of the unkeyed one")
      ->type_name("FILE");
  app.add_flag("--allow-key-change", words.allow_key_change,
               "Also the keyed cases that change the terminal's key, and put it back");
  // Help, version, or a parse error ends the command here with the status ParseWords returns.
  if (const std::optional<int> status = cli::ParseWords(app, args, out, err)) return *status;
  Settings settings;
  if (const std::optional<int> status = Check(words, settings, err)) return *status;
  // Selection uses only strict and --only, so the list shows exactly the cases a run with the same
  // options would attempt.
  const std::vector<const Case*> cases = Selected(settings, words.only);
  if (words.list) {
    PrintList(out, cases);
    return kExitPassed;
  }
  // Checked before either file is created, so a clash leaves neither report file behind.
  if (SamePath(words.junit, words.json)) {
    return UsageError(err, "--junit and --json name the same file, " + words.json + ": give each report its own");
  }
  Report junit, json;
  // The pairs hold pointers, so each created file lands in the junit or json variable itself.
  for (auto [path, report] : {std::pair{&words.junit, &junit}, std::pair{&words.json, &json}}) {
    if (path->empty()) continue;
    std::string problem;
    *report = text::OutputFile::Create(*path, problem);
    if (!*report) return UsageError(err, "cannot write " + *path + ": " + problem);
  }
  const std::string target = settings.target.address + ":" + std::to_string(settings.target.port);
  out << "zvconform " << kVersion << " against " << target << ", machine " << settings.machine
      << (settings.strict ? ", MUST and SHOULD cases" : ", MUST cases") << KeyingText(words, settings) << "\n";
  // The run's took field starts at zero and is filled in once every case has finished.
  RunInfo run{target, args, UtcNow(), Ms{0}};
  const auto start = Clock::now();
  // Shared across every PrintResult call of the run, so each call sees what the previous one left
  // in it.
  std::string section;
  const std::vector<Result> results =
      RunCases(cases, settings, [&](const Result& result) { PrintResult(out, result, section); });
  run.took = std::chrono::duration_cast<Ms>(Clock::now() - start);
  PrintSummary(out, results, run.took);
  bool written = true;
  // Both reports are attempted even when the first fails to commit; written stays false if either
  // one fails.
  if (junit) written &= Commit(junit, JunitReport(results, run), err);
  if (json) written &= Commit(json, JsonReport(results, run), err);
  const Tally tally = Count(results);
  // A failed MUST case or an unwritten report both give 1, and this takes precedence over an
  // incomplete run.
  if (tally.must_failed > 0 || !written) return kExitFailed;
  // With no MUST failure, a MUST case skipped because the terminal declined what it needs makes
  // the run incomplete (3), unless --allow-skips turns that into 0.
  return tally.must_declined.empty() || words.allow_skips ? kExitPassed : kExitIncomplete;
}

}  // namespace zv::conform
