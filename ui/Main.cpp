#include "Main.h"

#include <stdexcept>
#include <utility>

#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/text.h"

namespace zv::ui {

TfrmMain::TfrmMain(TermFactory createTerm, int dpi, KeyLoader loadKeys)
    : tk::Form(MainDesign(), [this](std::string_view name) { return HandlerNamed(name); }, dpi),
      Label1(Find<tk::Label>("Label1")),
      btnUpdate(Find<tk::Button>("btnUpdate")),
      Memo1(Find<tk::Memo>("Memo1")),
      SkinData1(Skin()),
      edtIP(Find<tk::IpAddressField>("edtIP")),
      rbtnA(Find<tk::RadioButton>("rbtnA")),
      create_term_(std::move(createTerm)),
      load_keys_(std::move(loadKeys)) {}

tk::Form::Handler TfrmMain::HandlerNamed(std::string_view name) {
  if (name == "FormShow") return [this] { FormShow(); };
  if (name == "btnUpdateClick") return [this] { btnUpdateClick(); };
  throw std::logic_error("The design names an unknown handler: " + std::string(name));
}

void TfrmMain::FormShow() {
  try {
    term_ = create_term_ ? create_term_() : nullptr;
    // A factory that hands back nothing has failed as surely as one that
    // throws; going on would only fail at the first press.
    if (!term_) throw std::runtime_error("The SDK component could not be created");
    // Each call blocks the one GUI thread for as long as the terminal takes;
    // meanwhile the window paints and answers the system, so it never looks
    // hung, and input waits until the step has run to its end.
    zv::SetWaitHook(&tk::Application::KeepAlive);
  } catch (const std::exception& error) {
    tk::MessageDlg(tk::DialogKind::Error, "SDK Error : -" + tk::Utf8ToAnsi(error.what()) +
                                              "\r\nApplication will be terminated.");
    if (tk::Application* app = tk::Application::Instance()) app->Terminate();
  }
}

void TfrmMain::AddInfo(const std::string& text) { Memo1.Lines().Add(text); }

}  // namespace zv::ui
