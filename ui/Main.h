// The module Main: the main window TfrmMain, built from its design, holding
// the tool's behaviour in its own methods.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "pass/presses.h"
#include "sdk/zvterm_sdk.h"
#include "toolkit/controls.h"
#include "toolkit/form.h"
#include "toolkit/skin.h"

namespace zv::ui {

// Makes the window's one SDK component. The program uses the real one; tests
// put a scripted fake or a failing factory in its place. A failure is an
// exception carrying its message (UTF-8).
using TermFactory = std::function<std::unique_ptr<zv::IZvTerm>()>;

// Run at each Connect before OpenLink: gives the SDK component the keys in
// place, or none (ui/WindowKeys.h). Throws keylink::KeyFileError when a key
// file is in place but cannot be used; that Connect then fails, saying why,
// and opens no link.
using KeyLoader = std::function<void()>;

// The window design: controls, positions at 96 pixels per inch, fonts, and the
// names of the handlers it wires.
const tk::FormDesign& MainDesign();

// The window shows the pass's presses (pass/presses.h): it is their view.
class TfrmMain : public tk::Form, private pass::PressView {
 public:
  // dpi 0: laid out for the display's own setting. No loadKeys: no keys.
  explicit TfrmMain(TermFactory createTerm, int dpi = 0, KeyLoader loadKeys = {});

  tk::Label& Label1;
  tk::Button& btnUpdate;
  tk::Memo& Memo1;
  tk::SkinData* SkinData1;
  tk::IpAddressField& edtIP;
  tk::RadioButton& rbtnA;

  // Show handler: creates the SDK component, or says why it cannot and ends
  // the application.
  void FormShow();
  // Runs the press that btnUpdate's Tag names (ui/MainWorkflow.cpp).
  void btnUpdateClick();
  // False, after saying so, when the address field is empty.
  bool Validation();
  // Logs the connected terminal's identity, a line for each query that
  // succeeds: the Connect press's own report (pass::ReadIdentity).
  void GetDeviceInfo();
  // Appends one line to the log panel and scrolls it into view. The text is in
  // the ANSI code page.
  void AddInfo(const std::string& text);

  // The SDK component; empty until FormShow has made it.
  zv::IZvTerm* Term() const { return term_.get(); }
  // At the end of the run: the component is left to the end of the process,
  // so that no SDK code runs when the window goes.
  void AbandonTerm() { static_cast<void>(term_.release()); }

 private:
  Handler HandlerNamed(std::string_view name);
  // Before a Connect: the keys in place, or false after the Connect has
  // failed through its usual path, the log saying which key file is bad.
  bool KeysInPlace();
  // The failed Connect's dialog.
  void UnableToConnect();
  // What each press shows (pass::PressView).
  void Next(pass::Press press) override;
  void Connecting() override;
  void Connected() override;
  void NotConnected() override;
  void IdentityLine(const pass::IdentityQuery& query, const zv::WideString& text) override;
  void Updating() override;
  void Busy(bool busy) override;
  bool WriteOptions() override;
  void Updated(bool updated) override;
  void Restarting() override;
  void Restarted(bool restarted) override;

  TermFactory create_term_;
  KeyLoader load_keys_;
  // Never released before the window goes: nothing may shut the terminal
  // link down at the end of the run.
  std::unique_ptr<zv::IZvTerm> term_;
};

}  // namespace zv::ui
