// zvfleet's whole program behind one call, so tests run it in-process (and
// under Wine) exactly as main() does: the arguments, where the output goes,
// and how terminals are reached.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sdk/zvterm_sdk.h"

namespace zv::fleet {

struct Console {
  std::ostream& out;
  std::ostream& err;
  bool live = false;  // out is an interactive terminal: one progress line, redrawn
  // Set (by Ctrl-C) to start no further terminal; those under way finish
  // their pass, so none is left disabled halfway.
  const std::atomic<bool>* stop = nullptr;
};

// One SDK component per worker: each holds one link and is used by one
// thread at a time.
using TermFactory = std::function<std::unique_ptr<IZvTerm>()>;
std::unique_ptr<IZvTerm> MakeSdkTerm();

// args: the words after the program name. Returns the exit status:
// 0 every terminal succeeded, 1 any did not, 2 bad arguments (nothing contacted).
int RunFleet(const std::vector<std::string>& args, const Console& console,
             const TermFactory& make_term = MakeSdkTerm);

}  // namespace zv::fleet
