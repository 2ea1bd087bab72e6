// One bounded load run against one zvterminal: honest links doing the
// window's own pass, its presses from pass/presses.h (ending with CloseLink
// instead of Restart, which would end everyone's links),
// hostile clients mixed in, and a connection flood beyond the terminal's
// capacity while every honest link is open.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hostile.h"
#include "timed_term.h"

namespace zv::load {

struct LoadOptions {
  std::string terminal;  // path of the zvterminal program
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: a free one
  int links = 1000;
  int seconds = 20;
  int slow_senders = 8;
  int garbage = 8;
  int oversize = 8;
  int flood = 500;
  int max_clients = 0;  // 0: links + hostile clients + a tenth of the links for closes in flight
  int idle_s = 60;
  int stack_kib = 256;
};

struct Latency {
  std::uint64_t count = 0;
  double p50_us = 0, p99_us = 0, max_us = 0;
};

struct LoadReport {
  int max_clients = 0;
  double pass_seconds = 0;  // the timed phase, wall clock
  std::uint64_t passes_ok = 0;      // passes the window would have shown as done
  std::uint64_t passes_failed = 0;
  std::array<std::uint64_t, kOperationCount> failed{};  // calls that returned false or raised
  std::array<Latency, kOperationCount> latency{};
  int peak_links_open = 0;           // honest links open at once, as the clients count them
  std::size_t peak_descriptors = 0;  // the terminal's, sampled
  std::uint64_t peak_memory_kib = 0; // the terminal's VmHWM
  std::map<Hostile, std::array<std::uint64_t, kHostileOutcomes>> hostile;  // attempts by outcome
  std::map<FloodAnswer, int> flood;
  int terminal_exit = -1;
  std::string terminal_summary;  // what zvterminal printed as it ended
  std::vector<std::string> problems;  // anything that makes the run a failure

  bool Passed() const { return problems.empty(); }
};

// Throws std::runtime_error when the run cannot start (no terminal, too few
// descriptors); everything that goes wrong after that is in the report.
LoadReport RunLoad(const LoadOptions& options);

}  // namespace zv::load
