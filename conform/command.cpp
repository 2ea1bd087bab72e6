#include "command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>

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

// A number word said the way a person reads it back: "abc is not a number",
// "0 is below the least value, 1". Empty when the word is good.
std::string NumberProblem(const std::string& word, double least, double greatest, bool whole,
                          double& value) {
  const bool digits_only = !word.empty() && word.size() <= 12 &&
                           word.find_first_not_of(whole ? "0123456789" : "0123456789.") == std::string::npos &&
                           std::count(word.begin(), word.end(), '.') <= 1 && word != ".";
  if (!digits_only) return word + " is not a " + (whole ? "whole number" : "number");
  value = std::stod(word);
  auto shown = [whole](double v) {
    std::string text = std::to_string(v);
    if (whole) return std::to_string(static_cast<unsigned long long>(v));
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
  };
  if (value < least) return word + " is below the least value, " + shown(least);
  if (value > greatest) return word + " is above the greatest value, " + shown(greatest);
  return {};
}

// "ADDR[:PORT]" as a dotted IPv4 address; a reason on error.
std::optional<Target> ParseTarget(const std::string& text, std::string& error) {
  Target target;
  std::string address = text;
  const auto colon = text.find(':');
  if (colon != std::string::npos) {
    address = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(port) < 1 || std::stoul(port) > 65535) {
      error = "\"" + port + "\" is not a port from 1 to 65535";
      return std::nullopt;
    }
    target.port = static_cast<std::uint16_t>(std::stoul(port));
  }
  if (!text::ParseDottedIpv4(address)) {
    error = "\"" + address + "\" is not a dotted IPv4 address";
    return std::nullopt;
  }
  target.address = address;
  return target;
}

bool IsLoopback(const Target& target) { return target.address.rfind("127.", 0) == 0; }

int UsageError(std::ostream& err, const std::string& message) {
  err << "zvconform: " << message << "\nRun zvconform --help for the options.\n";
  return kExitUsage;
}

// The settings, or the exit status when there is nothing to run.
std::optional<int> Check(const Words& words, Settings& settings, std::ostream& err) {
  for (const std::string& id : words.only) {
    const auto& all = AllCases();
    if (std::none_of(all.begin(), all.end(), [&](const Case& c) { return c.id == id; })) {
      return UsageError(err, "--only " + id + ": no such case; zvconform --list shows them");
    }
  }
  double machine = 0;
  if (const std::string problem = NumberProblem(words.machine, 1, 4294967295.0, true, machine); !problem.empty()) {
    return UsageError(err, "--machine: " + problem);
  }
  settings.machine = static_cast<std::uint32_t>(machine);
  double case_timeout = 0;
  if (const std::string problem = NumberProblem(words.case_timeout, 0.1, 600, false, case_timeout);
      !problem.empty()) {
    return UsageError(err, "--case-timeout: " + problem + " (seconds)");
  }
  settings.case_timeout = Ms(static_cast<long long>(std::lround(case_timeout * 1000)));
  settings.strict = words.strict;
  settings.allow_restart = words.allow_restart;
  if (words.list) return std::nullopt;
  if (words.target.empty()) return UsageError(err, "name the terminal: zvconform ADDR[:PORT]");
  std::string error;
  const std::optional<Target> target = ParseTarget(words.target, error);
  if (!target) return UsageError(err, error);
  if (!IsLoopback(*target) && !words.allow_any_address) {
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
  app.set_version_flag("--version", std::string("zvconform ") + kVersion, "Print the version and exit");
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
  try {
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes the words last first
    app.parse(reversed);
  } catch (const CLI::Success& done) {
    return app.exit(done, out, err);
  } catch (const CLI::ParseError& error) {
    return UsageError(err, error.what());
  }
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
