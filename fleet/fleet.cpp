// zvfleet's run: the workers that take the terminals one by one, the
// summary, and the report; the command line and the progress line are apart
// (command_line.cpp, progress.cpp).
#include "fleet.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "command_line.h"
#include "progress.h"
#include "report.h"

namespace zv::fleet {
namespace {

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
