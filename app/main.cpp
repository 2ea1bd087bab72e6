// ZVUpdate: the program entry. Brings up the application, gives it its title,
// builds the main window from its design and runs the message loop.
#include <windows.h>

#include <memory>

#include "sdk/zvterm_sdk.h"
#include "toolkit/application.h"
#include "ui/Main.h"

namespace {

std::unique_ptr<zv::IZvTerm> CreateTerminalComponent() {
  return std::make_unique<zv::TCZvTerm>();
}

int RunApplication() {
  zv::tk::Application application;
  application.SetTitle("Zelvora Firmware Update");
  int status = 0;
  {
    zv::ui::TfrmMain frmMain(&CreateTerminalComponent);
    frmMain.SetMainForm(true);
    status = application.Run(frmMain);
    // The component lives until the process ends and is never released:
    // closing the window must not run any SDK code, whatever state the link
    // is in.
    frmMain.AbandonTerm();
  }
  return status;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // No handler may let an exception out, but start-up itself may still fail
  // (a window that cannot be created): say so rather than vanish.
  try {
    return RunApplication();
  } catch (...) {
    zv::tk::ReportCurrentException();
    return 1;
  }
}
