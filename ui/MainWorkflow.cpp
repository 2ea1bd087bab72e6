// TfrmMain's connect, update and restart workflow and the terminal report.
// Each press of btnUpdate runs one step to its end; the step the next press
// runs is btnUpdate's Tag (0 Connect, 1 Update, 2 Restart), and its caption
// names it. Everything runs on the GUI thread, each SDK call synchronously.
#include <windows.h>

#include "pass/identity.h"
#include "text/shown_text.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/text.h"
#include "Main.h"

namespace zv::ui {
namespace {

using pass::kMachine;
constexpr std::int32_t kPort = 4370;
constexpr std::int32_t kDisable = 0;
constexpr std::int32_t kEnable = -1;  // all bits set

// The tool's own texts are single-byte; the SDK takes and gives UTF-16.
zv::WideString ToSdkText(std::string_view ansi) {
  const std::wstring wide = tk::AnsiToWide(ansi);
  return zv::WideString(wide.begin(), wide.end());
}

// The wait cursor for as long as it lives, or until Release: a step that
// ends in an exception must not leave the window looking busy.
class BusyCursor {
 public:
  BusyCursor() { tk::Screen::SetCursor(tk::crHourGlass); }
  ~BusyCursor() { Release(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
  void Release() {
    if (busy_) tk::Screen::SetCursor(tk::crDefault);
    busy_ = false;
  }

 private:
  bool busy_ = true;
};

// Offers the terminal its operation back when the step leaves between the
// disable call (armed just before it, since a raising call may still have
// disabled the terminal) and the step's own enable call (disarmed just
// before it, so a raising enable is not sent twice).
class ReEnableOnExit {
 public:
  explicit ReEnableOnExit(zv::IZvTerm& term) : term_(term) {}
  ~ReEnableOnExit() {
    if (!armed_) return;
    try {
      term_.SetTerminalEnabled(kMachine, kEnable);
    } catch (...) {
      // The first failure is the one the technician needs to see.
    }
  }
  ReEnableOnExit(const ReEnableOnExit&) = delete;
  ReEnableOnExit& operator=(const ReEnableOnExit&) = delete;
  void Arm() { armed_ = true; }
  void Disarm() { armed_ = false; }

 private:
  zv::IZvTerm& term_;
  bool armed_ = false;
};

}  // namespace

void TfrmMain::btnUpdateClick() {
  if (!Validation()) return;
  switch (btnUpdate.Tag()) {
    case 0: ConnectStep(); break;
    case 1: UpdateStep(); break;
    case 2: RestartStep(); break;
    default: break;
  }
}

bool TfrmMain::Validation() {
  if (edtIP.Text().empty()) {
    tk::MessageDlg(tk::DialogKind::Error, "IP cannot be blank! ");
    return false;
  }
  return true;
}

void TfrmMain::SetStep(int tag, std::string_view caption) {
  btnUpdate.SetTag(tag);
  btnUpdate.SetCaption(caption);
}

void TfrmMain::ConnectStep() {
  Memo1.Lines().Clear();
  if (term_->OpenLink(ToSdkText(edtIP.Text()), kPort)) {
    SetStep(1, "Update");
    AddInfo("Connected to " + edtIP.Text());
    GetDeviceInfo();
  } else {
    tk::MessageDlg(tk::DialogKind::Error, "Unable to connect to " + edtIP.Text());
  }
}

void TfrmMain::UpdateStep() {
  // The terminal is out of operation from the disable call on. Should a call
  // raise, the step ends there, but not before the busy cursor has gone and
  // then the terminal has been offered its operation back (the guards end
  // in the reverse of their order here).
  ReEnableOnExit re_enable(*term_);
  AddInfo("Updating...");
  BusyCursor busy;
  re_enable.Arm();
  term_->SetTerminalEnabled(kMachine, kDisable);
  bool written = true;
  if (rbtnA.Checked()) {
    // Both writes run whatever the first answers; a refused one fails the
    // update even when "WIFI" happened to read "1" already.
    written = term_->WriteOption(kMachine, u"WIFI", u"1") != 0;
    written = (term_->WriteOption(kMachine, u"ZVWIFI", u"1") != 0) && written;
  }
  zv::WideString value;
  term_->ReadOption(kMachine, u"WIFI", value);
  const bool updated = written && value == u"1";
  const char* outcome = updated ? "Update Zelvora Firmware Success." : "Update Zelvora Firmware Failed.";
  tk::MessageDlg(tk::DialogKind::Information, outcome);
  AddInfo(outcome);
  if (updated) {
    AddInfo("");
    AddInfo("Please restart terminal");
  }
  re_enable.Disarm();
  term_->SetTerminalEnabled(kMachine, kEnable);
  if (!updated) term_->CloseLink();
  busy.Release();
  if (updated) {
    SetStep(2, "Restart");
  } else {
    SetStep(0, "Connect");
  }
}

void TfrmMain::RestartStep() {
  AddInfo("Terminal is restarting...");
  if (term_->RestartTerminal(kMachine)) {
    AddInfo("***** Completed *****");
  } else {
    // A refused restart is not a completed one: say so and start over.
    AddInfo("Terminal restart failed.");
    term_->CloseLink();
  }
  SetStep(0, "Connect");
}

void TfrmMain::GetDeviceInfo() {
  for (const pass::IdentityQuery& query : pass::kIdentity) {
    zv::WideString text;
    if (!query.read(*term_, text)) continue;
    // A terminal's text is shown, never obeyed: it cannot break the line,
    // hide or reorder part of it, or flood the log.
    const std::string_view label = query.label;
    AddInfo(tk::WideToAnsi(zv::WideString(label.begin(), label.end()) + zv::ShownText(text)));
  }
}

}  // namespace zv::ui
