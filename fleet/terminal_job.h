// One terminal's part of a run: the pass, then what zvfleet adds to it so
// that a result says only what is known: the reason named where the SDK's
// words hide it (another machine number, an answer after the limit), what a
// write that did not finish left behind, and whether a restarted terminal
// came back with WiFi on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "command_line.h"
#include "fleet.h"
#include "pass/pass.h"
#include "report.h"

namespace zv::fleet {

// What the run's main thread may see of one terminal while its worker is
// busy with it: enough to enable it again, and to say where it was, when a
// second stop signal ends the run at once.
struct TerminalWatch {
  enum State : int { kWaiting, kInFlight, kDone };
  std::atomic<int> state{kWaiting};
  std::atomic<int> step{-1};  // the pass::Step under way, -1 before the first
  std::atomic<bool> maybe_disabled{false};  // a disable was sent and no enable has been answered since
};

// --batch N: at most N terminals between their restart and the end of its
// check, so a site never has more than N out at once.
class RestartGate {
 public:
  explicit RestartGate(int slots) : free_(slots) {}
  // False when `abandon` was set while waiting.
  bool Enter(const std::atomic<bool>* abandon);
  void Leave();

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  int free_;
};

struct JobContext {
  const Settings& settings;
  const TermFactory& make_term;
  const std::atomic<bool>* abandon = nullptr;  // set: end each pass before its next call
  RestartGate* gate = nullptr;                 // null: no --batch
};

TerminalResult RunTerminal(const JobContext& context, IZvTerm& term, const Target& target, TerminalWatch& watch);

// Enables a terminal that may be out of operation, on a link of its own.
// For a run ended at once: its worker may be waiting on a reply.
bool EnableOnNewLink(const TermFactory& make_term, const Target& target, std::chrono::milliseconds limit,
                     SdkError& reason);

// The component's limits set to a terminal's own, where it has them.
void ApplyLimits(IZvTerm& term, std::chrono::milliseconds connect_limit, std::chrono::milliseconds reply_limit);

}  // namespace zv::fleet
