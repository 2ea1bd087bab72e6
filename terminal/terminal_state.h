// What every link of one terminal shares: its options, enabled flag,
// identity, fault settings and counters. One lock guards it all, so tests can
// look at it from their own thread while the terminal's thread serves. A
// site holds one per terminal, so it is kept small: the settings are shared
// by the terminals of a site line, and the options are made on first write.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "protocol/wire.h"
#include "state_file.h"
#include "terminal.h"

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

// The settings the terminals of one site line share, their refusals parsed
// once. Throws std::invalid_argument for a refusal that names no operation.
struct Profile {
  explicit Profile(TerminalSettings own);
  const TerminalSettings settings;
  std::vector<Refusal> refusals;
};

// Where the options of one terminal are kept.
struct StateStore {
  std::optional<std::filesystem::path> file;  // none: in memory only
  // Written at start when missing, so a path that cannot be written is found
  // before anybody relies on it; a site's files appear on their first change.
  bool create_at_start = false;
};

class TerminalState {
 public:
  // A lone terminal with the settings and the state file of `config`.
  explicit TerminalState(const Config& config);
  // One terminal of a site: `name` begins its log lines (empty for a lone
  // terminal). Loads its state file; throws StateFileError naming the file
  // and the line.
  TerminalState(std::shared_ptr<const Profile> profile, std::string serial, std::string name,
                StateStore store, bool quiet);

  const TerminalSettings& settings() const { return profile_->settings; }
  const std::string& serial() const { return serial_; }
  bool quiet() const { return quiet_; }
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
  // How many open links' disables hold (ReadState, docs/protocol.md 14.7).
  std::size_t DisablesHeld() const;
  // After a restart the terminal is back in operation with its stored options.
  void Restarted();

  void CountConnection(bool rejected);
  void CountClosed();
  void CountMalformed();
  void CountRequest(const std::string& operation);
  void CountBytes(std::size_t in, std::size_t out);
  Stats GetStats() const;
  std::uint64_t OpenConnections() const;

  // One line on stderr unless quiet.
  void Log(const std::string& line) const;

 private:
  void LoadStore();
  const Options& CurrentOptions() const;  // under mutex_

  const std::shared_ptr<const Profile> profile_;
  const std::string serial_;
  const std::string name_;
  const StateStore store_;
  const bool quiet_;
  mutable std::mutex mutex_;
  std::unique_ptr<Options> options_;   // null: the defaults, never written
  std::set<const void*> disabled_by_;  // links whose disable holds: enabled when none
  Stats stats_;
};

}  // namespace zv::term
