/*
 * Shared machinery for the end-to-end checks: per-step wait limits, ASCII-only string conversion,
 * polling, single-fault terminal settings, reference terminals, and ZVUpdate.exe run as a child
 * process. StartTerminal retries until the terminal binds. AppProcess starts the program and finds
 * its window; on the way out it closes the program as a user would and ends it by force only if it
 * does not go.
 */
#include "harness.h"

#include <stdexcept>
#include <thread>

namespace zv::e2e {
namespace {

// The program's window takes a while to come up under Wine on a busy machine.
constexpr milliseconds kStartLimit{30000};
// A terminal that has just been stopped may hold its port for a moment.
constexpr milliseconds kBindLimit{5000};
// Short enough that a test connects again soon, long enough to be a restart.
constexpr int kRestartMs = 300;

// GetModuleFileNameW returns the full buffer size when it truncates, so the buffer doubles (260,
// 520, ...) until the returned length is smaller than the buffer.
std::filesystem::path OwnFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return std::filesystem::path(path).parent_path();
}

}  // namespace

// Connect: 3000 + 5000 + 2000 = 10000 ms; any other caption: 5000 + 2000 = 7000 ms.
milliseconds LongestWaitAllowed(const std::wstring& step_caption) {
  return (step_caption == L"Connect" ? kOpenLimit + kCallLimit : kCallLimit) + kMargin;
}

// Each byte is widened as it stands, so only ASCII input gives the right text.
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::string Narrow(const std::wstring& ascii) {
  std::string narrow;
  // Any character at or above 0x80 becomes '?', so the result is plain ASCII.
  for (wchar_t c : ascii) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow;
}

// done is tried before the deadline is checked, so it runs at least once even with a zero limit;
// between tries the loop sleeps 20 ms.
bool WaitFor(milliseconds limit, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds{20});
  }
}

// Each builder starts from a default Faults and sets exactly one field.
term::Faults Refusing(std::string operation) {
  term::Faults faults;
  faults.refuse = {std::move(operation)};
  return faults;
}

term::Faults ReadOnly(std::string key) {
  term::Faults faults;
  faults.read_only = {std::move(key)};
  return faults;
}

term::Faults DropAt(int request) {
  term::Faults faults;
  faults.drop_at = request;
  return faults;
}

term::Faults StallAt(int request) {
  term::Faults faults;
  faults.stall_at = request;
  return faults;
}

term::Faults GarbleAt(int request) {
  term::Faults faults;
  faults.garble_at = request;
  return faults;
}

std::unique_ptr<term::Terminal> StartTerminal(const std::string& address, term::Faults faults,
                                              std::shared_ptr<const keylink::KeyRing> keys) {
  term::Config config;
  config.keys = std::move(keys);
  config.listen = {term::Endpoint{address, kPort}};
  config.restart_ms = kRestartMs;
  config.faults = std::move(faults);
  std::string last_error;
  std::unique_ptr<term::Terminal> terminal;
  // Construction and Start are retried for up to kBindLimit while they throw std::runtime_error,
  // such as from a port still held by a terminal just stopped; each failed attempt is discarded,
  // and the last error goes into the thrown message.
  const bool started = WaitFor(kBindLimit, [&] {
    try {
      terminal = std::make_unique<term::Terminal>(config);
      terminal->Start();
      return true;
    } catch (const std::runtime_error& error) {
      last_error = error.what();
      terminal.reset();
      return false;
    }
  });
  if (!started) throw std::runtime_error("reference terminal on " + address + ": " + last_error);
  return terminal;
}

std::vector<std::wstring> ConnectLines(const std::string& address) {
  const term::Identity identity;
  // The connect line followed by six identity lines, the last of them the SDK version.
  return {L"Connected to " + Wide(address),
          L"Firmware Version: " + Wide(identity.firmware),
          L"Product Name: " + Wide(identity.product),
          L"Product Name: " + Wide(identity.device_text),
          L"Manufacturer: " + Wide(identity.vendor),
          L"Serial Numner: " + Wide(term::OwnSerial(address, /*lone=*/true)),
          L"SDK Version: 1.0.0"};
}

std::filesystem::path AppProcess::Program() { return OwnFolder() / L"ZVUpdate.exe"; }

AppProcess::AppProcess(const std::filesystem::path& program) {
  // CreateProcessW may write into the command line, so it gets a mutable buffer; the program runs
  // with its own folder as the working directory.
  std::wstring command_line = L"\"" + program.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  const std::wstring folder = program.parent_path().wstring();
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &startup, &process_))
    throw std::runtime_error("cannot start " + program.string());
  window_ = uidrive::MainWindow::Find(kStartLimit, process_.dwProcessId);
  // With no window within kStartLimit the process is ended and marked as ended, so a later Close
  // does nothing.
  if (!window_) {
    TerminateProcess(process_.hProcess, 1);
    WaitForSingleObject(process_.hProcess, 5000);
    ended_ = true;
    throw std::runtime_error("the ZVUpdate window did not come up");
  }
}

AppProcess::~AppProcess() {
  // A process still running gets 5 s to close; if it does not end in that time, it is terminated.
  if (!ended_ && !Close(milliseconds{5000})) {
    TerminateProcess(process_.hProcess, 1);
    WaitForSingleObject(process_.hProcess, 5000);
  }
  CloseHandle(process_.hThread);
  CloseHandle(process_.hProcess);
}

std::optional<DWORD> AppProcess::Close(milliseconds limit) {
  if (ended_) return std::nullopt;
  if (window_) {
    // A dialog left open is answered first so that the window can take the close; on timeout
    // nullopt is returned and ended_ stays false, so the destructor still ends the process.
    if (HWND dialog = window_->FindDialog()) window_->AnswerDialog(dialog, milliseconds{3000});
    window_->Close();
  }
  if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
    return std::nullopt;
  ended_ = true;
  DWORD status = 0;
  GetExitCodeProcess(process_.hProcess, &status);
  return status;
}

}  // namespace zv::e2e
