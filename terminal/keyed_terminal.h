// One terminal's side of the keyed link (docs/protocol.md 14): its key and,
// during a rotation, the pending one; its boot count and whether a write
// waits for a restart (ReadState); and the slowing down of failed
// handshakes, counted per source address so that nobody else waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "keyed/key.h"
#include "protocol/wire.h"

namespace zv::term {

// Failed handshakes per source address. The first few are a person's
// slips and pass at once; after them each handshake from that address waits,
// twice as long for each further failure, up to a cap. An address is
// forgotten after a quiet while, and the table is bounded, whatever the
// number of sources.
class HandshakeThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFreeFailures = 3;
  static constexpr std::chrono::milliseconds kFirstDelay{100};
  static constexpr std::chrono::milliseconds kMaxDelay{2000};
  static constexpr std::chrono::seconds kForgetAfter{60};
  static constexpr std::size_t kMaxSources = 1024;

  // How long a handshake from `source` waits before it is looked at.
  std::chrono::milliseconds Delay(const std::string& source, Clock::time_point now);
  void Failed(const std::string& source, Clock::time_point now);
  void Succeeded(const std::string& source);

 private:
  struct Record {
    int failures = 0;
    Clock::time_point last;
    std::list<std::string>::iterator age;
  };
  std::map<std::string, Record> records_;
  std::list<std::string> oldest_first_;
};

class KeyedTerminal {
 public:
  // `configured`: the key the operator gave (none: an unkeyed terminal).
  // `file`: where keys set over the network and the boot count are kept
  // (none: in memory, and SetKey is refused, as nothing would survive a
  // loss of power). A key committed over the network stands as long as the
  // operator gives the same configured key; a different one replaces it.
  // Throws StateFileError when the file cannot be read or written.
  KeyedTerminal(std::optional<keyed::Key> configured, bool allow_unkeyed,
                std::optional<std::filesystem::path> file, std::function<void(const std::string&)> log);

  bool HasKey() const;
  bool AllowsUnkeyed() const { return allow_unkeyed_ && HasKey(); }
  // The keys a handshake may prove: the current one, then a pending one.
  std::vector<keyed::Key> Candidates() const;
  std::string KeyId() const;
  std::string PendingKeyId() const;  // empty: none pending

  // Rotation: 0 only once stored where it survives a loss of power.
  proto::Status SetPending(const keyed::Key& key);
  // Refused unless `proven`, the key the asking link was made with, is the
  // pending key: a key is committed only once a link has proven it.
  proto::Status CommitPending(const keyed::Key& proven);
  bool IsPending(const keyed::Key& key) const;

  std::uint32_t BootCount() const;
  bool RestartPending() const;
  void Written();  // a write answered 0: it waits for the next start
  void Booted();   // a restart: counted, and nothing waits any more

  HandshakeThrottle& throttle() { return throttle_; }

 private:
  void Save() const;  // under mutex_; throws StateFileError

  mutable std::mutex mutex_;
  std::optional<keyed::Key> current_;
  std::optional<keyed::Key> pending_;
  std::string configured_id_;
  const bool allow_unkeyed_;
  const std::optional<std::filesystem::path> file_;
  const std::function<void(const std::string&)> log_;
  std::uint32_t boots_ = 0;
  bool restart_pending_ = false;
  HandshakeThrottle throttle_;
};

// The file beside a terminal's state file that KeyedTerminal keeps.
std::filesystem::path KeyedStateFile(const std::filesystem::path& state_file);

}  // namespace zv::term
