#include "presses.h"

namespace zv::pass {
namespace {

// Offers the terminal its operation back when the press leaves between the
// disable call (armed just before it, since a raising call may still have
// disabled the terminal) and the press's own enable call (disarmed just
// before it, so a raising enable is not sent twice).
class ReEnableOnExit {
 public:
  explicit ReEnableOnExit(IZvTerm& term) : term_(term) {}
  ~ReEnableOnExit() {
    if (!armed_) return;
    try {
      EnableTerminal(term_);
    } catch (...) {
      // The first failure is the one the technician needs to see.
    }
  }
  ReEnableOnExit(const ReEnableOnExit&) = delete;
  ReEnableOnExit& operator=(const ReEnableOnExit&) = delete;
  void Arm() { armed_ = true; }
  void Disarm() { armed_ = false; }

 private:
  IZvTerm& term_;
  bool armed_ = false;
};

// The busy cursor for as long as it lives, or until Release: a press that
// ends in an exception must not leave the window looking busy.
class BusyWhile {
 public:
  explicit BusyWhile(PressView& view) : view_(view) { view_.Busy(true); }
  ~BusyWhile() { Release(); }
  BusyWhile(const BusyWhile&) = delete;
  BusyWhile& operator=(const BusyWhile&) = delete;
  void Release() {
    if (busy_) view_.Busy(false);
    busy_ = false;
  }

 private:
  PressView& view_;
  bool busy_ = true;
};

}  // namespace

bool ConnectPress(IZvTerm& term, const Target& target, PressView& view) {
  view.Connecting();
  if (!OpenLink(term, target)) {
    view.NotConnected();
    return false;
  }
  view.Next(Press::Update);
  view.Connected();
  ReadIdentity(term, view);
  return true;
}

void ReadIdentity(IZvTerm& term, PressView& view) {
  for (const IdentityQuery& query : kIdentity) {
    WideString text;
    if (query.read(term, text)) view.IdentityLine(query, text);
  }
}

bool UpdatePress(IZvTerm& term, PressView& view) {
  // The terminal is out of operation from the disable call on. Should a
  // call raise, the press ends there, but not before the busy cursor has
  // gone and then the terminal has been offered its operation back (the
  // guards end in the reverse of their order here).
  ReEnableOnExit re_enable(term);
  view.Updating();
  BusyWhile busy(view);
  re_enable.Arm();
  DisableTerminal(term);  // a refusal shows in the read-back
  bool written = true;
  if (view.WriteOptions()) {
    // Both writes run whatever the first answers; a refused one fails the
    // update even when "WIFI" happened to read "1" already.
    written = SwitchOn(term, kWifi) != 0;
    written = (SwitchOn(term, kZvWifi) != 0) && written;
  }
  WideString value;
  ReadOption(term, kWifi, value);  // a refused read leaves it empty
  const bool updated = written && IsOn(value);
  view.Updated(updated);
  re_enable.Disarm();
  EnableTerminal(term);
  if (!updated) term.CloseLink();
  busy.Release();
  view.Next(updated ? Press::Restart : Press::Connect);
  return updated;
}

bool RestartPress(IZvTerm& term, PressView& view) {
  view.Restarting();
  const bool restarted = RestartTerminal(term) != 0;
  view.Restarted(restarted);
  // A refused restart is not a completed one: the next Connect starts over.
  if (!restarted) term.CloseLink();
  view.Next(Press::Connect);
  return restarted;
}

bool RunPress(Press press, IZvTerm& term, const Target& target, PressView& view) {
  switch (press) {
    case Press::Connect: return ConnectPress(term, target, view);
    case Press::Update: return UpdatePress(term, view);
    case Press::Restart: return RestartPress(term, view);
  }
  return false;
}

bool RunWindowPass(IZvTerm& term, const Target& target, PassEnd end, PressView& view) {
  if (!ConnectPress(term, target, view)) return false;
  if (!UpdatePress(term, view)) return false;  // the press has closed the link
  if (end == PassEnd::Restart) return RestartPress(term, view);
  term.CloseLink();
  return true;
}

bool RunWindowPass(IZvTerm& term, const Target& target, PassEnd end) {
  PressView unseen;
  return RunWindowPass(term, target, end, unseen);
}

}  // namespace zv::pass
