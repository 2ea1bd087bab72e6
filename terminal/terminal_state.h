// What every link of one terminal shares: its options, enabled flag,
// identity, fault settings and counters. One lock guards it all, so tests can
// look at it from their own thread while the terminal's thread serves.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "protocol/wire.h"
#include "terminal/state_file.h"
#include "terminal/terminal.h"

namespace zv::term {

// The SDK operation a request stands for, as the log, the counters and
// --refuse name it. Unknown request types are "unsupported".
std::string OperationName(const proto::Request& request);
std::string OperationName(proto::MsgType type, proto::InfoItem item);
// The names --refuse accepts.
const std::vector<std::string>& RefusableOperations();

// "OP" or "OP:KEY"; a KEY only where the operation has one.
struct Refusal {
  std::string operation;
  std::optional<std::string> key;
};
// Throws std::invalid_argument naming what is wrong.
Refusal ParseRefusal(const std::string& text);

class TerminalState {
 public:
  // Validates the fault settings and loads the state file; throws
  // std::runtime_error with a message meant for the user.
  explicit TerminalState(const Config& config);

  const Config& config() const { return config_; }
  bool Refuses(const std::string& operation, const std::string& key) const;

  std::optional<std::string> ReadOption(const std::string& key) const;
  proto::Status WriteOption(const std::string& key, const std::string& value);
  // A link takes the terminal out of operation for as long as it lasts: if
  // it ends (closed, dropped, timed out) before some link enables the
  // terminal again, the terminal goes back into operation by itself, so a
  // client lost in mid-update never leaves it disabled. `link` is any
  // address that names the link while it lives. Enable() from any link
  // ends every disable.
  void DisableFor(const void* link);
  void Enable();
  void LinkEnded(const void* link);
  bool Enabled() const;
  // After a restart the terminal is back in operation with its stored options.
  void Restarted();

  void CountConnection(bool rejected);
  void CountClosed();
  void CountMalformed();
  void CountRequest(const std::string& operation);
  void CountBytes(std::size_t in, std::size_t out);
  Stats GetStats() const;

  // One line on stderr unless quiet.
  void Log(const std::string& line) const;

 private:
  const Config config_;
  std::vector<Refusal> refusals_;
  mutable std::mutex mutex_;
  Options options_;
  std::set<const void*> disabled_by_;  // links whose disable holds: enabled when none
  Stats stats_;
};

}  // namespace zv::term
