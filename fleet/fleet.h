// zvfleet's whole program behind one call, so tests run it in-process (and
// under Wine) exactly as main() does: the arguments, where the output goes,
// and how terminals are reached.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/program.h"
#include "sdk/zvterm_sdk.h"

namespace zv::fleet {

struct Console {
  std::ostream& out;
  std::ostream& err;
  bool live = false;  // out is an interactive terminal: one progress line, redrawn
  // Set by the first stop signal (Ctrl-C, SIGTERM, SIGHUP; on Windows also
  // the console's close, logoff and shutdown) to start no further terminal;
  // those under way finish their pass, so none is left disabled halfway.
  const std::atomic<bool>* stop = nullptr;
  // The console's width in characters, asked at each redraw (the window may
  // be resized); 0 when unknown. The progress line is cut to fit, since a
  // line that wraps can no longer be redrawn in place.
  std::function<std::size_t()> columns;
  // Set by a second: the run ends at once. Each terminal in flight that may
  // be out of operation is enabled on a new link, the reports are written
  // (those terminals "interrupted"), and then exit_at_once is called when
  // set (main ends the process there; tests leave it empty and the workers
  // still busy are waited for).
  const std::atomic<bool>* hurry = nullptr;
  std::function<void(int status)> exit_at_once = nullptr;
};

// One SDK component per worker: each holds one link and is used by one
// thread at a time.
using TermFactory = std::function<std::unique_ptr<IZvTerm>()>;
std::unique_ptr<IZvTerm> MakeSdkTerm();

inline constexpr int kExitSucceeded = 0;
inline constexpr int kExitFailed = 1;
using cli::kExitUsage;  // every program's status for bad arguments
inline constexpr int kExitInterrupted = 130;  // as shells report a run ended by SIGINT

// args: the words after the program name. Returns the exit status: 0 every
// terminal succeeded, 1 any did not, 2 bad arguments (nothing contacted),
// 130 interrupted (the terminals not started are "skipped", those in flight
// at a second signal "interrupted").
int RunFleet(const std::vector<std::string>& args, const Console& console,
             const TermFactory& make_term = MakeSdkTerm);

}  // namespace zv::fleet
