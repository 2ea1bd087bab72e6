// Drives a running ZVUpdate window from outside, the way a technician works
// it: through ordinary window messages to its controls and dialogs, never
// through the program's internals. Every wait is bounded. Windows only.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::uidrive {

using std::chrono::milliseconds;

inline constexpr wchar_t kMainCaption[] = L"ZV Tool - Mirvex4 QMB410 Enable WIFI ";

// The two message dialogs of the tool and the default error report, told
// apart by their titles.
enum class DialogKind { Error, Information, ErrorReport };
std::wstring_view DialogTitle(DialogKind kind);
std::optional<DialogKind> DialogKindOfTitle(std::wstring_view title);

struct Dialog {
  DialogKind kind = DialogKind::Error;
  std::wstring text;
  bool operator==(const Dialog&) const = default;
};

// What one press of the action button brought: the dialogs it opened, each
// answered with OK in turn, and how long the window was busy before each of
// them and before it came to rest.
struct PressOutcome {
  bool refused = false;  // Connect with an address that is not loopback
  bool settled = false;  // the step ran to its end within the limit
  std::vector<Dialog> dialogs;
  std::vector<milliseconds> busy;
  milliseconds LongestBusy() const;
  milliseconds TotalBusy() const;
};

// A found main window. Reads are safe while the window's thread is busy in a
// step: they either use what the system keeps for every window or give up
// after a short, bounded wait.
class MainWindow {
 public:
  // Waits up to `limit` for the main window; process_id 0 takes any
  // process's, otherwise only that process's window counts.
  static std::optional<MainWindow> Find(milliseconds limit, DWORD process_id = 0);

  HWND Handle() const { return main_; }
  DWORD ProcessId() const { return process_id_; }

  // Fills the address field; false for a text that is not a dotted IPv4.
  bool SetAddress(std::wstring_view dotted);
  void ClearAddress();
  // The field's text as the program reads it: empty while all parts are blank.
  std::wstring Address() const;
  std::wstring Caption() const;  // of the action button
  std::optional<std::wstring> LogText() const;
  std::optional<std::vector<std::wstring>> LogLines() const;

  // Clicks the action button and returns at once; the step runs on.
  // Refuses (false) to press Connect unless the address is loopback or
  // empty (which the program itself turns away).
  bool PostClick();
  // Clicks the action button and stays with the step to its end: answers
  // each dialog with OK (after calling on_dialog, which sees the window as
  // the dialog leaves it) and gives up when one busy stretch outlasts `limit`.
  PressOutcome Press(milliseconds limit,
                     const std::function<void(const Dialog&)>& on_dialog = {});

  // A message dialog of this window's process, shown or about to be.
  HWND FindDialog() const;
  std::optional<Dialog> ReadDialog(HWND dialog) const;
  // Presses OK and waits up to `limit` for the dialog to be destroyed.
  bool AnswerDialog(HWND dialog, milliseconds limit);
  // Waits up to `limit` for a dialog, reads it and answers it.
  std::optional<Dialog> Answer(milliseconds limit);

  void Close();

 private:
  MainWindow(HWND main, DWORD process_id) : main_(main), process_id_(process_id) {}
  std::optional<std::wstring> ReadAddress() const;  // nothing when the field did not answer
  bool MayPress() const;
  HWND AddressField() const;
  HWND ActionButton() const;
  HWND LogPanel() const;

  HWND main_;
  DWORD process_id_;
};

}  // namespace zv::uidrive
