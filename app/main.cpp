// ZVUpdate: the program entry. Brings up the application, gives it its title,
// builds the main window from its design and runs the message loop.
#include <windows.h>

#include <memory>

#include "sdk/zvterm_sdk.h"
#include "toolkit/application.h"
#include "ui/Main.h"
#include "ui/WindowKeys.h"

namespace {

int RunApplication() {
  zv::tk::Application application;
  application.SetTitle("Zelvora Firmware Update");
  int status = 0;
  {
    // The window's one component, kept here too so that each Connect can
    // give it the keys in place (ui/WindowKeys.h).
    zv::TCZvTerm* component = nullptr;
    const auto create = [&component]() -> std::unique_ptr<zv::IZvTerm> {
      auto term = std::make_unique<zv::TCZvTerm>();
      component = term.get();
      return term;
    };
    const auto load_keys = [&component] {
      if (component) component->UseKeys(zv::ui::LoadWindowKeys(zv::ui::KeyFilePlaces()));
    };
    zv::ui::TfrmMain frmMain(create, 0, load_keys);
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
