#include "command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>

#include "cli/address.h"
#include "cli/number.h"
#include "cli/program.h"
#include "text/ipv4.h"
#include "report.h"
#include "suite.h"
#include "zv_version.h"

namespace zv::conform {

namespace {

constexpr char kFooter[] = R"(
Each case is a requirement of docs/protocol.md that a terminal must meet, named
by its id; rules the network cannot show are listed as skipped, with why.
Exit status: 0 every MUST case selected passed, 1 a MUST case failed,
2 the command line is wrong.

Examples:
  zvconform 127.0.0.1                       the MUST cases against 127.0.0.1:4370
  zvconform 127.0.0.1:5000 --strict --allow-restart --junit report.xml
  zvconform 127.0.0.1 --only R-6.1-3 R-8-4  just those cases
  zvconform --list                          the cases, without connecting)";

struct Words {
  std::string target;
  std::vector<std::string> only;
  bool list = false;
  std::string machine = "1";
  bool strict = false;
  bool allow_restart = false;
  bool allow_any_address = false;
  std::string junit, json;
  std::string case_timeout = "5";
};

// "ADDR[:PORT]" as a dotted IPv4 address; a reason on error.
std::optional<Target> ParseTarget(const std::string& text, std::string& error) {
  Target target;
  const std::optional<cli::AddressAndPort> parsed =
      cli::ParseAddressAndPort(text, cli::AddressRule::AnyAddress, target.port, 1, error);
  if (!parsed) return std::nullopt;
  target.address = text::FormatIpv4(parsed->address);
  target.port = parsed->port;
  return target;
}

int UsageError(std::ostream& err, const std::string& message) { return cli::UsageError(err, "zvconform", message); }

// The settings, or the exit status when there is nothing to run.
std::optional<int> Check(const Words& words, Settings& settings, std::ostream& err) {
  for (const std::string& id : words.only) {
    const auto& all = AllCases();
    if (std::none_of(all.begin(), all.end(), [&](const Case& c) { return c.id == id; })) {
      return UsageError(err, "--only " + id + ": no such case; zvconform --list shows them");
    }
  }
  std::string problem;
  const std::optional<long long> machine = cli::WholeNumber(words.machine, 1, 4294967295LL, problem);
  if (!machine) return UsageError(err, "--machine: " + problem);
  settings.machine = static_cast<std::uint32_t>(*machine);
  const std::optional<double> case_timeout = cli::DecimalNumber(words.case_timeout, 0.1, 600, problem);
  if (!case_timeout) return UsageError(err, "--case-timeout: " + problem + " (seconds)");
  settings.case_timeout = Ms(static_cast<long long>(std::lround(*case_timeout * 1000)));
  settings.strict = words.strict;
  settings.allow_restart = words.allow_restart;
  if (words.list) return std::nullopt;
  if (words.target.empty()) return UsageError(err, "name the terminal: zvconform ADDR[:PORT]");
  std::string error;
  const std::optional<Target> target = ParseTarget(words.target, error);
  if (!target) return UsageError(err, error);
  if (!cli::IsLoopbackAddress(target->address) && !words.allow_any_address) {
    return UsageError(err, target->address +
                               " is not a loopback address: the suite writes options and may restart the "
                               "terminal; add --allow-any-address to run it against a terminal on the network");
  }
  settings.target = *target;
  return std::nullopt;
}

bool WriteFile(const std::string& path, const std::string& text, std::ostream& err) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) err << "zvconform: could not write " << path << "\n";
  return static_cast<bool>(file);
}

}  // namespace

int RunConform(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CLI::App app("zvconform: checks a terminal against the link protocol, case by case", "zvconform");
  app.footer(kFooter);
  cli::AddVersionFlag(app, "zvconform");
  Words words;
  app.add_option("ADDR[:PORT]", words.target, "The terminal under test (port 4370 unless given)")->type_name("");
  app.add_option("--only", words.only, "Run just these cases (ids as --list shows them)")
      ->type_name("ID")
      ->expected(1, -1)
      ->delimiter(',');
  app.add_flag("--list", words.list, "Print the cases and exit, without connecting");
  app.add_option("--machine", words.machine, "The terminal's machine number (default 1)")->type_name("N");
  app.add_flag("--strict", words.strict, "Also the SHOULD cases");
  app.add_flag("--allow-restart", words.allow_restart, "Also the cases that restart the terminal");
  app.add_option("--junit", words.junit, "Also write a JUnit XML report to FILE")->type_name("FILE");
  app.add_option("--json", words.json, "Also write a JSON report to FILE")->type_name("FILE");
  app.add_option("--case-timeout", words.case_timeout,
                 "Longest wait for the terminal within a case, in seconds (default 5)")
      ->type_name("S");
  app.add_flag("--allow-any-address", words.allow_any_address, "Allow a terminal that is not on loopback");
  if (const std::optional<int> status = cli::ParseWords(app, args, out, err)) return *status;
  Settings settings;
  if (const std::optional<int> status = Check(words, settings, err)) return *status;
  const std::vector<const Case*> cases = Selected(settings, words.only);
  if (words.list) {
    PrintList(out, cases);
    return kExitPassed;
  }
  for (const std::string* path : {&words.junit, &words.json}) {
    if (!path->empty() && !std::ofstream(*path, std::ios::app)) {
      return UsageError(err, "cannot write " + *path);
    }
  }
  const std::string target = settings.target.address + ":" + std::to_string(settings.target.port);
  out << "zvconform " << kVersion << " against " << target << ", machine " << settings.machine
      << (settings.strict ? ", MUST and SHOULD cases" : ", MUST cases") << "\n";
  const auto start = Clock::now();
  std::vector<Result> results;
  std::string section;
  for (const Case* c : cases) {
    results.push_back(RunCase(*c, settings));
    PrintResult(out, results.back(), section);
  }
  const Ms took = std::chrono::duration_cast<Ms>(Clock::now() - start);
  PrintSummary(out, results, took);
  bool written = true;
  if (!words.junit.empty()) written &= WriteFile(words.junit, JunitReport(results, target, took), err);
  if (!words.json.empty()) written &= WriteFile(words.json, JsonReport(results, target, took), err);
  return Count(results).must_failed == 0 && written ? kExitPassed : kExitFailed;
}

}  // namespace zv::conform
