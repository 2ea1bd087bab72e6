// TfrmMain's connect, update and restart workflow and the terminal report.
// Each click of btnUpdate runs one press to its end; the press the next click
// runs is btnUpdate's Tag (pass::Press: 0 Connect, 1 Update, 2 Restart), and
// its caption names it. The presses themselves, every SDK call and how its
// result is judged, are the pass's (pass/presses.h), the same ones zvload and
// the benchmarks run; what the technician sees is here. Everything runs on
// the GUI thread, each SDK call synchronously.
#include <windows.h>

#include <array>

#include "text/shown_text.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/text.h"
#include "Main.h"

namespace zv::ui {
namespace {

constexpr std::array<const char*, pass::kPressCount> kCaptions = {"Connect", "Update", "Restart"};

// The tool's own texts are single-byte; the SDK takes and gives UTF-16.
zv::WideString ToSdkText(std::string_view ansi) {
  const std::wstring wide = tk::AnsiToWide(ansi);
  return zv::WideString(wide.begin(), wide.end());
}

// What the technician can do about a Connect the keyed link refused; empty
// for every other reason, which the design's dialog alone reports.
const char* KeyReason(SdkErrorKind kind) {
  switch (kind) {
    case SdkErrorKind::WrongKey:
      return "Wrong key: the terminal holds another key than ZVUpdate.keys gives it.";
    case SdkErrorKind::NeedsKey:
      return "The terminal needs a key: put ZVUpdate.keys with its key beside ZVUpdate.exe or in %APPDATA%.";
    case SdkErrorKind::TerminalHasNoKey:
      return "The terminal has no key, though ZVUpdate.keys holds one for it: no link was made.";
    default:
      return "";
  }
}

}  // namespace

void TfrmMain::btnUpdateClick() {
  if (!Validation()) return;
  const int tag = btnUpdate.Tag();
  if (tag < 0 || tag >= pass::kPressCount) return;  // no press: nothing to do
  const auto press = static_cast<pass::Press>(tag);
  if (press == pass::Press::Connect && !KeysInPlace()) return;
  pass::RunPress(press, *term_, pass::Target{ToSdkText(edtIP.Text())}, *this);
}

bool TfrmMain::KeysInPlace() {
  if (!load_keys_) return true;
  try {
    load_keys_();
    return true;
  } catch (const keylink::KeyFileError& error) {
    // The file meant a key: no link without it. The Connect fails as any
    // failed Connect does, and the log says which file and why (the message
    // names file and line, never a key).
    Connecting();
    AddInfo("Key file not used: " + tk::Utf8ToAnsi(zv::ShownText(std::string_view(error.what()))));
    UnableToConnect();
    return false;
  }
}

bool TfrmMain::Validation() {
  if (edtIP.Text().empty()) {
    tk::MessageDlg(tk::DialogKind::Error, "IP cannot be blank! ");
    return false;
  }
  return true;
}

// Tag first, then the caption that names it.
void TfrmMain::Next(pass::Press press) {
  btnUpdate.SetTag(static_cast<int>(press));
  btnUpdate.SetCaption(kCaptions[static_cast<std::size_t>(press)]);
}

void TfrmMain::Connecting() { Memo1.Lines().Clear(); }

void TfrmMain::Connected() { AddInfo("Connected to " + edtIP.Text()); }

void TfrmMain::NotConnected() {
  if (const std::string reason = KeyReason(term_->LastError().kind); !reason.empty()) AddInfo(reason);
  UnableToConnect();
}

void TfrmMain::UnableToConnect() { tk::MessageDlg(tk::DialogKind::Error, "Unable to connect to " + edtIP.Text()); }

void TfrmMain::GetDeviceInfo() { pass::ReadIdentity(*term_, *this); }

void TfrmMain::IdentityLine(const pass::IdentityQuery& query, const zv::WideString& text) {
  // A terminal's text is shown, never obeyed: it cannot break the line,
  // hide or reorder part of it, or flood the log.
  const std::string_view label = query.label;
  AddInfo(tk::WideToAnsi(zv::WideString(label.begin(), label.end()) + zv::ShownText(text)));
}

void TfrmMain::Updating() { AddInfo("Updating..."); }

void TfrmMain::Busy(bool busy) { tk::Screen::SetCursor(busy ? tk::crHourGlass : tk::crDefault); }

bool TfrmMain::WriteOptions() { return rbtnA.Checked(); }

void TfrmMain::Updated(bool updated) {
  const char* outcome = updated ? "Update Zelvora Firmware Success." : "Update Zelvora Firmware Failed.";
  tk::MessageDlg(tk::DialogKind::Information, outcome);
  AddInfo(outcome);
  if (updated) {
    AddInfo("");
    AddInfo("Please restart terminal");
  }
}

void TfrmMain::Restarting() { AddInfo("Terminal is restarting..."); }

void TfrmMain::Restarted(bool restarted) {
  // A refused restart is not a completed one: say so.
  AddInfo(restarted ? "***** Completed *****" : "Terminal restart failed.");
}

}  // namespace zv::ui
