/*
 * Runs one cell of the fault matrix and renders a list of cell results as the Markdown report.
 * Cell::Run starts a reference terminal primed with one fault and then the real window, and
 * presses through a pass until the caption reads Connect again. CheckWaits, Seen and JudgeTruth
 * handle each press, and JudgeTruth shares failure_told_ across presses so a later success is
 * judged against an earlier failure. Afterwards the cell checks that the fault was really reached,
 * swaps in a sound terminal on the same address and tries one more Connect. Every broken rule goes
 * into CellResult::problems, which Row and MatrixDocument turn into table rows.
 */
#include "fault_cells.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <sstream>

#include "harness.h"

namespace zv::e2e {
namespace {

using uidrive::PressOutcome;

// A pass is three presses; a failure may leave a step to be pressed again
// (an error report in Update keeps the state Update). More means stuck.
constexpr int kMostPresses = 6;
// Number of the enable request in FullPassRequests; CheckBackInOperation takes a fault on any
// later request (only the restart, 12) as one that left the link intact.
constexpr int kEnableRequest = 11;
const std::wstring kSuccess = L"Update Zelvora Firmware Success.";
const std::wstring kFailed = L"Update Zelvora Firmware Failed.";
const std::wstring kCompleted = L"***** Completed *****";
const std::wstring kRestartFailed = L"Terminal restart failed.";
const char kDisabled[] = "**disabled**";

// One decimal in seconds, e.g. 1234 ms gives "1.2 s"; used for the table's times and for problem
// texts.
std::string Seconds(milliseconds time) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(time.count()) / 1000.0);
  return text;
}

// Drop, stall and garble are placed by request number; a refusal instead names the operation, so
// refusing SetTerminalEnabled hits both request 7 and request 11.
term::Faults FaultsFor(const PassRequest& where, Fault fault) {
  switch (fault) {
    case Fault::Drop: return DropAt(where.number);
    case Fault::Stall: return StallAt(where.number);
    case Fault::Garble: return GarbleAt(where.number);
    case Fault::Refuse: break;
  }
  return Refusing(where.refusal);
}

// Any kind other than Error and Information is labelled as an error report.
std::string Describe(const Dialog& dialog) {
  const char* kind = dialog.kind == DialogKind::Error         ? "Error"
                     : dialog.kind == DialogKind::Information ? "Information"
                                                              : "error report";
  return std::string(kind) + " \"" + Narrow(dialog.text) + "\"";
}

// Every Error or error-report dialog counts as a failure; an Information dialog counts only when
// it carries the firmware-failed text.
bool IsFailureDialog(const Dialog& dialog) {
  return dialog.kind != DialogKind::Information || dialog.text == kFailed;
}

bool Contains(const std::vector<std::wstring>& lines, const std::wstring& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The operation part of a refusal, the text before ':': "WriteOption:WIFI" gives "WriteOption";
// with no colon, find returns npos and the whole string is kept, as with "OpenLink".
std::string Operation(const PassRequest& where) {
  const std::string refusal = where.refusal;
  return refusal.substr(0, refusal.find(':'));
}

// How many requests of that operation the terminal counted, 0 when it never saw one.
std::uint64_t Count(const term::Stats& stats, const std::string& operation) {
  const auto it = stats.per_operation.find(operation);
  return it == stats.per_operation.end() ? 0 : it->second;
}

// Text for the report's Terminal after column; a disabled terminal is bolded in the Markdown, and
// an option the terminal does not return shows as "?".
std::string StateOf(const term::Terminal& terminal) {
  std::string state = terminal.Enabled() ? "enabled" : kDisabled;
  state += ", WIFI " + terminal.Option("WIFI").value_or("?");
  state += ", ZVWIFI " + terminal.Option("ZVWIFI").value_or("?");
  if (terminal.GetStats().restarts > 0) state += ", restarted";
  return state;
}

// One cell, press by press.
class Cell {
 public:
  // where_ keeps a reference to the caller's PassRequest, so that request must outlive the cell;
  // the result is labelled here so that even an early failure yields a named row.
  Cell(const PassRequest& where, Fault fault, const std::string& address)
      : where_(where), fault_(fault), address_(address) {
    result_.where = where.name;
    result_.fault = FaultName(fault);
  }

  // Any exception on the way, such as StartTerminal or AppProcess failing to start, is recorded as
  // a problem; leaving the try block destroys app, which closes or ends the program.
  CellResult Run() {
    try {
      terminal_ = StartTerminal(address_, FaultsFor(where_, fault_));
      AppProcess app;
      if (!app.Window().SetAddress(Wide(address_))) {
        Problem("the address could not be set");
        return result_;
      }
      RunPass(app.Window());
      CheckFaultMet();
      result_.terminal_after = StateOf(*terminal_);
      // terminal_after is read before CheckNextConnect replaces the faulted terminal with a sound
      // one.
      CheckNextConnect(app.Window());
      // A nullopt (the process did not end in time) and any nonzero exit status both fail this
      // comparison.
      if (app.Close() != std::optional<DWORD>(0)) Problem("the window did not close with status 0");
    } catch (const std::exception& error) {
      Problem(error.what());
    }
    return result_;
  }

 private:
  void Problem(std::string what) { result_.problems.push_back(std::move(what)); }

  // Presses the current step until the caption returns to Connect, at most kMostPresses times;
  // each press is timed, described and judged before the next one.
  void RunPass(uidrive::MainWindow& window) {
    for (int press = 0; press < kMostPresses; ++press) {
      const std::wstring step = window.Caption();
      const PressOutcome outcome = window.Press(kGiveUp);
      // An unsettled press means Press gave up after kGiveUp, so the pass stops here and nothing
      // further is judged.
      if (!outcome.settled) return Problem("the " + Narrow(step) + " step did not end");
      CheckWaits(step, outcome);
      // A log that cannot be read is treated as empty, which only turns off the log-based checks
      // below.
      const std::vector<std::wstring> log = window.LogLines().value_or(std::vector<std::wstring>{});
      result_.seen.push_back(Narrow(step) + ": " + Seen(step, outcome, log));
      JudgeTruth(step, outcome, log);
      // step is the caption before the press, so this runs right after the Update step whether or
      // not that step reported an error.
      if (step == L"Update") CheckBackInOperation();
      if (window.Caption() == L"Connect") return;
    }
    Problem("the pass never came back to Connect");
  }

  void CheckWaits(const std::wstring& step, const PressOutcome& outcome) {
    result_.total_wait += outcome.TotalBusy();
    result_.longest_wait = std::max(result_.longest_wait, outcome.LongestBusy());
    // The longest single wait is held to the step's own limit: 10 s for Connect, 7 s for any other
    // step.
    if (outcome.LongestBusy() > LongestWaitAllowed(step))
      Problem("the " + Narrow(step) + " step kept the window busy for " + Seconds(outcome.LongestBusy()));
  }

  // Text for the Seen column: on Connect, how many identity lines followed "Connected to" (a full
  // 7-line log gives "6 of 6"); on Restart, the last log line; then each dialog in order, joined
  // by ", then ", or "nothing".
  static std::string Seen(const std::wstring& step, const PressOutcome& outcome,
                          const std::vector<std::wstring>& log) {
    std::vector<std::string> parts;
    if (step == L"Connect" && !log.empty() && log.front().rfind(L"Connected to ", 0) == 0)
      parts.push_back("connected, " + std::to_string(log.size() - 1) + " of 6 identity lines");
    if (step == L"Restart" && !log.empty()) parts.push_back("\"" + Narrow(log.back()) + "\"");
    for (const Dialog& dialog : outcome.dialogs) parts.push_back(Describe(dialog));
    std::string seen;
    for (const std::string& part : parts) seen += (seen.empty() ? "" : ", then ") + part;
    return seen.empty() ? "nothing" : seen;
  }

  // No success once a failure was shown, and no success that the terminal
  // contradicts.
  void JudgeTruth(const std::wstring& step, const PressOutcome& outcome, const std::vector<std::wstring>& log) {
    // Completion is judged only on the Restart step, and only by the last log line.
    const bool completed = step == L"Restart" && !log.empty() && log.back() == kCompleted;
    const bool updated = std::any_of(outcome.dialogs.begin(), outcome.dialogs.end(), [](const Dialog& d) {
      return d.kind == DialogKind::Information && d.text == kSuccess;
    });
    // failure_told_ still reflects only earlier presses here, so a failure dialog shown in this
    // same press does not count against a success shown with it.
    if ((updated || completed) && failure_told_) Problem("a success shown after a failure");
    // A success must be backed by the terminal: both options must read "1".
    if (updated && (terminal_->Option("WIFI") != "1" || terminal_->Option("ZVWIFI") != "1"))
      Problem("\"Update Zelvora Firmware Success.\" though the terminal holds " + StateOf(*terminal_));
    // The terminal may count its restart a moment after the window logs completion, so it gets up
    // to 3 s.
    if (completed && !WaitFor(milliseconds{3000}, [&] { return terminal_->GetStats().restarts > 0; }))
      Problem("\"***** Completed *****\" though the terminal did not restart");
    // A failure is remembered from any failure dialog or, on Restart, from a restart-failed line
    // anywhere in the log; once set it stays set for the rest of the pass.
    failure_told_ = failure_told_ ||
                    std::any_of(outcome.dialogs.begin(), outcome.dialogs.end(), IsFailureDialog) ||
                    (step == L"Restart" && Contains(log, kRestartFailed));
  }

  // After the Update step the terminal is in operation whatever the fault:
  // where the link held (a refusal, a fault after the enable call) the
  // window enabled it again; where the link was lost, the disable ended
  // with it, which the terminal sees a moment after the SDK lets go.
  void CheckBackInOperation() {
    // Example: a refusal on any request, or any fault on request 12, means the link held; a drop
    // at request 8 means it did not.
    const bool link_held = fault_ == Fault::Refuse || where_.number > kEnableRequest;
    // Where the link held, the terminal must already be enabled when Update ends; the 2 s wait
    // below covers the case where the link was lost.
    if (link_held && !terminal_->Enabled()) Problem("the terminal was left disabled though the link held");
    if (!WaitFor(milliseconds{2000}, [&] { return terminal_->Enabled(); }))
      Problem("the terminal was left out of operation");
  }

  // Checks the terminal's own counters against the fault: a refused operation must have been asked
  // at least once; a garble needs at least where.number requests handled; a drop or stall needs
  // exactly one fewer, e.g. a drop at ReadDeviceText (4) expects 3.
  void CheckFaultMet() {
    const term::Stats stats = terminal_->GetStats();
    const auto handled = static_cast<int>(stats.requests);
    const bool met = fault_ == Fault::Refuse   ? Count(stats, Operation(where_)) > 0
                     : fault_ == Fault::Garble ? handled >= where_.number
                                               : handled == where_.number - 1;
    if (!met) Problem("the fault was not met: the terminal handled " + std::to_string(handled) + " requests");
  }

  // A fresh terminal on the same address, and the window connects to it.
  void CheckNextConnect(uidrive::MainWindow& window) {
    // The faulted terminal is destroyed first so that its listener on address:4370 is gone before
    // the sound one binds the same endpoint.
    terminal_.reset();
    terminal_ = StartTerminal(address_);
    if (window.Caption() != L"Connect") return;  // already told: never came back
    const PressOutcome outcome = window.Press(kGiveUp);
    const std::vector<std::wstring> log = window.LogLines().value_or(std::vector<std::wstring>{});
    // The next Connect counts only if it settled with no dialog, moved the caption on to Update
    // and logged the connect line for this address.
    const bool connected = outcome.settled && outcome.dialogs.empty() && window.Caption() == L"Update" &&
                           !log.empty() && log.front() == L"Connected to " + Wide(address_);
    if (!connected) Problem("the next Connect did not work");
  }

  const PassRequest& where_;
  const Fault fault_;
  const std::string address_;
  std::unique_ptr<term::Terminal> terminal_;
  bool failure_told_ = false;
  CellResult result_;
};

// Joins the parts with `between`, putting nothing before the first part.
std::string Joined(const std::vector<std::string>& parts, const char* between) {
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : between) + part;
  return joined;
}

// One Markdown row in the column order of MatrixDocument's header; the Holds cell lists every
// problem after a bold "no".
std::string Row(const CellResult& cell) {
  return "| " + cell.where + " | " + cell.fault + " | " + Joined(cell.seen, "; ") + " | " +
         cell.terminal_after + " | " + Seconds(cell.total_wait) + " (" + Seconds(cell.longest_wait) +
         ") | " + (cell.Holds() ? "yes" : "**no**: " + Joined(cell.problems, "; ")) + " |\n";
}

const char kIntroduction[] = R"(# Reliability: the fault matrix

For every request of a full pass and each way a terminal can misbehave, the
real `ZVUpdate.exe` (under Wine) makes one pass against an in-process
reference terminal on its own loopback address, pressed and answered as a
technician would through `testing/uidriver`. A cell holds when:

- the technician is told the truth: no success is shown once a failure has
  been shown, "Update Zelvora Firmware Success." only when the terminal holds
  "WIFI" and "ZVWIFI" as "1", "***** Completed *****" only when it restarted;
- no wait of the window outlasts the SDK's limits (3 s to open the link, 5 s
  a call; a Connect may wait out both) by more than 2 s;
- the terminal is back in operation after the Update step: where its link
  survived the fault (a refusal, or a fault after the enable call) because
  the window enabled it again, where the link was lost because a terminal's
  disable lasts only as long as the link that made it;
- the fault was really met, and a Connect to a sound terminal on the same
  address works afterwards.

Faults: **drop** closes the connection on that request, **stall** never
answers it or anything after it, **garble** answers it with a frame the SDK
must reject, **refuse** answers it with a refusal. The terminal refuses by
operation name, so refusing `SetTerminalEnabled` refuses the disable and the
enable call alike. The report's sixth line, the SDK's version, is answered by
the component itself and has no request on the wire.

Remake this file with `scripts/fault-matrix` (a few minutes: each stall cell
waits out an SDK limit). "Time taken" is how long the window was busy over
the whole pass, with the longest single wait in brackets. Not counted: the
time a dialog is open, nor the up to 2 s that Wine waits, on an X server with
no window manager, for a closed dialog's window to be withdrawn.

)";

}  // namespace

// Refuse breaks out of the switch to the final return, which also catches any value outside the
// four enumerators.
std::string_view FaultName(Fault fault) {
  switch (fault) {
    case Fault::Drop: return "drop";
    case Fault::Stall: return "stall";
    case Fault::Garble: return "garble";
    case Fault::Refuse: break;
  }
  return "refuse";
}

// Built once on first use; main runs the faults in this order within each request.
const std::vector<Fault>& AllFaults() {
  static const std::vector<Fault> faults = {Fault::Drop, Fault::Stall, Fault::Garble, Fault::Refuse};
  return faults;
}

// The numbers follow the terminal's count of requests in a full pass, with the handshake first;
// SetTerminalEnabled appears at 7 and 11 with the same refusal string. The static vector outlives
// any Cell that holds a reference into it.
const std::vector<PassRequest>& FullPassRequests() {
  static const std::vector<PassRequest> requests = {
      {"handshake (OpenLink)", 1, "OpenLink"},
      {"ReadFirmwareVersion", 2, "ReadFirmwareVersion"},
      {"ReadProductName", 3, "ReadProductName"},
      {"ReadDeviceText", 4, "ReadDeviceText"},
      {"ReadVendorName", 5, "ReadVendorName"},
      {"ReadSerialNumber", 6, "ReadSerialNumber"},
      {"disable (SetTerminalEnabled 0)", 7, "SetTerminalEnabled"},
      {"write WIFI", 8, "WriteOption:WIFI"},
      {"write ZVWIFI", 9, "WriteOption:ZVWIFI"},
      {"read-back WIFI", 10, "ReadOption:WIFI"},
      {"enable (SetTerminalEnabled -1)", 11, "SetTerminalEnabled"},
      {"restart (RestartTerminal)", 12, "RestartTerminal"},
  };
  return requests;
}

CellResult RunCell(const PassRequest& where, Fault fault, const std::string& address) {
  return Cell(where, fault, address).Run();
}

// The summary line counts the cells that hold, e.g. 48 cells with 2 failing end with "46 of 48
// cells hold."
std::string MatrixDocument(const std::vector<CellResult>& cells, const std::string& measured_on) {
  std::string document = kIntroduction;
  document += "Measured " + measured_on + ".\n\n";
  document += "| Where | Fault | What the technician saw | Terminal after | Time taken | Holds |\n";
  document += "|---|---|---|---|---|---|\n";
  for (const CellResult& cell : cells) document += Row(cell);
  const auto failing = std::count_if(cells.begin(), cells.end(), [](const CellResult& c) { return !c.Holds(); });
  document += "\n" + std::to_string(cells.size() - static_cast<size_t>(failing)) + " of " +
              std::to_string(cells.size()) + " cells hold.\n";
  return document;
}

}  // namespace zv::e2e
