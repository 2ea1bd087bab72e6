// What the end-to-end checks share: the real ZVUpdate.exe started as a child
// process and worked through the window driver, and reference terminals
// started in this process on loopback addresses.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "terminal/terminal.h"
#include "testing/uidriver/ui_driver.h"

namespace zv::e2e {

using std::chrono::milliseconds;
using uidrive::Dialog;
using uidrive::DialogKind;

// The SDK's limits (sdk/zvterm_limits.h) as the window's waits may show
// them: a Connect may wait out the open limit and then one call, any other
// step one call. The margin is for a loaded machine running Wine.
inline constexpr milliseconds kOpenLimit{3000};
inline constexpr milliseconds kCallLimit{5000};
inline constexpr milliseconds kMargin{2000};
milliseconds LongestWaitAllowed(const std::wstring& step_caption);
// How long Press stays with a step before it calls the window stuck.
inline constexpr milliseconds kGiveUp{20000};

inline constexpr int kPort = 4370;

std::wstring Wide(const std::string& ascii);
std::string Narrow(const std::wstring& ascii);

// Waits up to `limit` for `done`; true when it came.
bool WaitFor(milliseconds limit, const std::function<bool()>& done);

// Fault settings, one at a time.
term::Faults Refusing(std::string operation);
term::Faults ReadOnly(std::string key);
term::Faults DropAt(int request);
term::Faults StallAt(int request);  // 1 is the handshake: the terminal never answers
term::Faults GarbleAt(int request);

// A reference terminal on ADDRESS:4370 with the given faults, holding the
// key `keys` give its address (keyed links only), or none. It comes back
// from a restart quickly, so a test can connect again soon after.
std::unique_ptr<term::Terminal> StartTerminal(const std::string& address, term::Faults faults = {},
                                              std::shared_ptr<const keylink::KeyRing> keys = nullptr);

// The log after a Connect to the reference terminal at ADDRESS (alone on
// it) with its usual identity.
std::vector<std::wstring> ConnectLines(const std::string& address);

// ZVUpdate.exe as its own process, found next to the running test program.
class AppProcess {
 public:
  static std::filesystem::path Program();
  static bool ProgramBuilt() { return std::filesystem::exists(Program()); }

  // Starts the program (a copy elsewhere, say, with files of its own beside
  // it) and waits for its window; throws std::runtime_error when either
  // fails. Nothing is pressed.
  explicit AppProcess(const std::filesystem::path& program = Program());
  ~AppProcess();  // a program still running is closed, and ended if it will not go
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  uidrive::MainWindow& Window() { return *window_; }
  // Answers a dialog that is still open, closes the window as a user would
  // and waits for the process to end: its exit status, or nothing when it
  // did not end within the limit.
  std::optional<DWORD> Close(milliseconds limit = milliseconds{15000});

 private:
  PROCESS_INFORMATION process_{};
  std::optional<uidrive::MainWindow> window_;
  bool ended_ = false;
};

}  // namespace zv::e2e
