// The window's pass: the three presses of its one button, Connect, Update
// and Restart. Each press is run here, once, for the window and for
// everything that measures the window's pass (zvload, the benchmarks, the
// pass-cost test): which operations it calls, in what order, how it judges
// their results and what it does when one raises. What a person sees (the
// log lines, the dialogs, the busy cursor, the button) is the window's, told
// through PressView; a run that shows nothing passes a PressView as it is.
//
// In the pass's words (pass.h): an operation is one SDK call, a step is what
// the tools report a result against, and a press is what one click of the
// window runs. Connect is the steps connect and identity; Update is disable,
// write WIFI, write ZVWIFI, verify ("WIFI" only) and enable; Restart is
// restart.
#pragma once

#include <cstddef>

#include "identity.h"
#include "operations.h"

namespace zv::pass {

// The press the next click runs. The window keeps it in its button's Tag,
// as these values, and names it in the button's caption.
enum class Press { Connect = 0, Update = 1, Restart = 2 };
inline constexpr int kPressCount = 3;

class PressView {
 public:
  virtual ~PressView() = default;

  // The press the next click runs, set whenever a press gets that far.
  virtual void Next(Press /*press*/) {}

  // Connect: before OpenLink; after it, once the next press is Update (the
  // identity follows); or when it returned false.
  virtual void Connecting() {}
  virtual void Connected() {}
  virtual void NotConnected() {}
  // One for each identity read that answered, in kIdentity's order.
  virtual void IdentityLine(const IdentityQuery& /*query*/, const WideString& /*text*/) {}

  // Update: before anything is called; the busy cursor from just before the
  // disable to just after the enable (also when a call raises, and then
  // before the terminal is offered its operation back); whether to write
  // the options; the outcome, while the terminal is still disabled.
  virtual void Updating() {}
  virtual void Busy(bool /*busy*/) {}
  virtual bool WriteOptions() { return true; }
  virtual void Updated(bool /*updated*/) {}

  // Restart: before RestartTerminal, and its outcome.
  virtual void Restarting() {}
  virtual void Restarted(bool /*restarted*/) {}
};

// Opens the link to the target and reads the identity. False when OpenLink
// returned false.
bool ConnectPress(IZvTerm& term, const Target& target, PressView& view);
// The six identity reads; a read that returns false only loses its line.
void ReadIdentity(IZvTerm& term, PressView& view);
// Disables the terminal, writes both options, reads "WIFI" back, shows the
// outcome, enables the terminal and, when the update failed, closes the
// link. True when both writes were taken and "WIFI" reads back "1". A call
// that raises ends the press there, and the terminal is offered its
// operation back once it has been disabled.
bool UpdatePress(IZvTerm& term, PressView& view);
// Restarts the terminal; a refused restart closes the link. True when the
// terminal took it.
bool RestartPress(IZvTerm& term, PressView& view);
// The press `press` names.
bool RunPress(Press press, IZvTerm& term, const Target& target, PressView& view);

// How a whole pass ends: with Restart, as the technician ends it, or with
// CloseLink, for runs where a restart would end every link of the terminal.
enum class PassEnd { Restart, CloseLink };

// Connect, Update, then Restart or CloseLink, as the window runs them. False
// at the first press that fails; the link is closed then. An exception from
// the SDK passes through, as it does in the window.
bool RunWindowPass(IZvTerm& term, const Target& target, PassEnd end, PressView& view);
bool RunWindowPass(IZvTerm& term, const Target& target, PassEnd end);

}  // namespace zv::pass
