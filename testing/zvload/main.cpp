// zvload: many SDK links at once against one zvterminal it starts itself on
// loopback, with hostile clients mixed in; prints passes per second, each
// operation's latency and the terminal's peak memory. Ends by itself.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "cli/program.h"
#include "load_run.h"
#include "zv_version.h"

namespace {

using namespace zv::load;

// The memory the terminal is meant to stay under with a thousand links.
constexpr double kMemoryTargetMiB = 64;

// /proc/self/exe resolves to the running program, so the default is the zvterminal beside it; if
// it cannot be read, the bare name is used.
std::string DefaultTerminal() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? "zvterminal" : (self.parent_path() / "zvterminal").string();
}

// Walks a pass that ends in CloseLink, so the Restart row never appears. Latencies are kept in
// microseconds and divided by 1000 for milliseconds.
void PrintLatency(const LoadReport& report) {
  std::printf("\n%-24s %10s %10s %10s %10s %8s\n", "operation", "count", "p50 ms", "p99 ms", "max ms", "failed");
  for (Operation operation : PassOperations(zv::pass::PassEnd::CloseLink)) {
    const auto i = static_cast<std::size_t>(operation);
    const Latency& l = report.latency[i];
    std::printf("%-24s %10llu %10.3f %10.3f %10.3f %8llu\n", OperationName(operation),
                static_cast<unsigned long long>(l.count), l.p50_us / 1e3, l.p99_us / 1e3, l.max_us / 1e3,
                static_cast<unsigned long long>(report.failed[i]));
  }
}

void PrintReport(const LoadOptions& options, const LoadReport& report) {
  const auto total = report.passes_ok + report.passes_failed;
  std::printf("zvload: %d honest links for %d s against one zvterminal (--max-clients %d) on %s\n",
              options.links, options.seconds, report.max_clients, options.address.c_str());
  // Counts only successful passes in the rate, over the timed phase alone, so the ramp and the
  // flood are left out.
  std::printf("%-34s %llu of %llu succeeded, %.1f passes/s over %.1f s\n", "honest passes",
              static_cast<unsigned long long>(report.passes_ok), static_cast<unsigned long long>(total),
              static_cast<double>(report.passes_ok) / report.pass_seconds, report.pass_seconds);
  std::printf("%-34s %d (the terminal's descriptors at peak: %zu)\n", "honest links open at once",
              report.peak_links_open, report.peak_descriptors);
  // KiB ÷ 1024 = MiB. Example: 40960 KiB is 40.0 MiB, and the target is met. A missed target is
  // printed but is never added to the problems, so it does not fail the run.
  const double mib = static_cast<double>(report.peak_memory_kib) / 1024.0;
  std::printf("%-34s %.1f MiB (target under %.0f MiB: %s)\n", "zvterminal peak memory (VmHWM)", mib,
              kMemoryTargetMiB, mib < kMemoryTargetMiB ? "met" : "MISSED");
  // Each hostile kind gets one line: the total attempts, then each outcome with a nonzero count,
  // each one preceded by ", ".
  for (const auto& [kind, tally] : report.hostile) {
    std::string outcomes;
    for (std::size_t i = 0; i < tally.size(); ++i)
      if (tally[i] > 0) outcomes += ", " + std::to_string(tally[i]) + " " + HostileOutcomeName(static_cast<HostileOutcome>(i));
    std::uint64_t attempts = 0;
    for (auto count : tally) attempts += count;
    std::printf("%-34s %llu attempts%s\n", (std::string("hostile: ") + HostileName(kind)).c_str(),
                static_cast<unsigned long long>(attempts), outcomes.c_str());
  }
  // Each entry ends in ", ", so the last two characters are cut before printing; "none" is printed
  // when nothing was counted.
  std::string flood;
  for (const auto& [answer, count] : report.flood)
    if (count > 0) flood += std::to_string(count) + " " + FloodAnswerName(answer) + ", ";
  std::printf("%-34s %d connections at once beyond the honest links: %s\n", "hostile: connection flood", options.flood,
              flood.empty() ? "none" : flood.substr(0, flood.size() - 2).c_str());
  PrintLatency(report);
  // The summary is printed only when the terminal left one.
  if (!report.terminal_summary.empty()) std::printf("\n%s", report.terminal_summary.c_str());
  std::printf("\nzvload: %s\n", report.Passed() ? "passed" : "FAILED");
  for (const auto& problem : report.problems) std::printf("  %s\n", problem.c_str());
}

// Used both for bad arguments and for a run that could not start, so the two give the same exit
// status.
constexpr int kExitUsage = zv::cli::kExitUsage;

const char* kHelpFooter = R"(
It starts the zvterminal built beside it on a free loopback port, opens every
honest link at once, has each make the tool's pass over and over (no restart)
for --seconds, mixes in slow, garbage and oversize senders and a flood of
connections beyond the terminal's capacity, then prints passes per second,
each operation's latency and the terminal's peak memory. Loopback only: the
address must be 127.x.x.x. The open-file limit must allow the links.

Exit status: 0 the run passed; 1 it ran and failed (the reasons are printed);
2 bad arguments or the run could not start.

Examples:
  zvload                                  1000 links for 20 s
  zvload --links 200 --seconds 5          a short run
  zvload --flood 0 --slow 0 --garbage 0 --oversize 0   honest links alone
)";

// Checked before CLI11 converts it, so a mistake reads "abc is not a whole
// number" or "0 is below the least value, 1", as in every program here.
constexpr auto& WholeNumber = zv::cli::WholeNumberCheck;

}  // namespace

// Parses the options, runs the load, and prints the report. It returns 0 when the run passed, 1
// when it ran and failed, and kExitUsage when it could not be parsed or started.
int main(int argc, char** argv) {
  LoadOptions options;
  options.terminal = DefaultTerminal();
  CLI::App app("zvload: honest and hostile SDK links at once against one zvterminal, on loopback", "zvload");
  app.footer(kHelpFooter);
  zv::cli::AddVersionFlag(app, "zvload");
  app.add_option("--terminal", options.terminal, "The zvterminal program to start")->capture_default_str();
  app.add_option("--address", options.address, "Loopback address for the terminal")->capture_default_str();
  // WholeNumber checks the text and range before CLI11 converts it, so out-of-range values never
  // reach the options.
  app.add_option("--port", options.port, "Port for the terminal (0: a free one)")->check(WholeNumber(0, 65535))->capture_default_str();
  app.add_option("--links", options.links, "Honest links, all open at once")->check(WholeNumber(1, 100000))->capture_default_str();
  app.add_option("--seconds", options.seconds, "How long the honest links make passes")->check(WholeNumber(1, 600))->capture_default_str();
  app.add_option("--slow", options.slow_senders, "Slow senders")->check(WholeNumber(0, 10000))->capture_default_str();
  app.add_option("--garbage", options.garbage, "Garbage senders")->check(WholeNumber(0, 10000))->capture_default_str();
  app.add_option("--oversize", options.oversize, "Oversize-length senders")->check(WholeNumber(0, 10000))->capture_default_str();
  app.add_option("--flood", options.flood, "Connections beyond capacity, while every honest link is open")->check(WholeNumber(0, 100000))->capture_default_str();
  app.add_option("--max-clients", options.max_clients, "The terminal's --max-clients (0: links + hostile + a tenth of the links)")->check(WholeNumber(0, 1000000))->capture_default_str();
  app.add_option("--idle-s", options.idle_s, "The terminal's --idle-s")->check(WholeNumber(1, 86400))->capture_default_str();
  // The stack of each hostile and honest client thread; the range keeps thousands of threads
  // within reach while leaving each one room to run.
  app.add_option("--stack-kib", options.stack_kib, "Stack of each client thread")->check(WholeNumber(64, 8192))->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& done) {  // --help, --version
    return app.exit(done);
  } catch (const CLI::ParseError& error) {
    return zv::cli::UsageError(std::cerr, "zvload", error.what());
  }
  try {
    const LoadReport report = RunLoad(options);
    PrintReport(options, report);
    return report.Passed() ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "zvload: " << e.what() << std::endl;
    return kExitUsage;
  }
}
