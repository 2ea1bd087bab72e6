/*
 * Keeps one terminal's key, pending key and boot count, persisted through a state file, and slows
 * failed handshakes per source address. The constructor loads the file, accepts network-set keys
 * only when the kept configured key id matches the operator's key, counts this start and saves at
 * once. SetPending and CommitPending change memory first, then Save; when Save throws, the earlier
 * keys are put back so memory never differs from the file. Every public method takes mutex_, and
 * Save relies on it being held. The throttle pairs a map of records with a list in order of first
 * failure, which it uses for eviction.
 */
#include "keyed_terminal.h"

#include <algorithm>

#include "state_file.h"
#include "text/input_file.h"

namespace zv::term {
namespace {

using std::chrono::milliseconds;

// An absent name gives no key, but a present one that does not parse throws, so a damaged file
// stops start-up instead of silently dropping a key.
std::optional<keyed::Key> KeyFromText(const Options& options, const std::string& name) {
  const auto found = options.find(name);
  if (found == options.end()) return std::nullopt;
  keyed::Key key;
  if (keyed::ParseKeyText(found->second, key) != keyed::KeyTextError::None)
    throw StateFileError("the kept " + name + " is not a key");
  return key;
}

}  // namespace

// Worked numbers: failures 0 to 2 wait nothing; 3 waits 100 ms, 4 waits 200, 5 waits 400, 6 waits
// 800, 7 waits 1600, and 8 or more are capped at 2000.
std::chrono::milliseconds HandshakeThrottle::Delay(const std::string& source, Clock::time_point now) {
  const auto found = records_.find(source);
  if (found == records_.end()) return milliseconds(0);
  // A record quiet for longer than kForgetAfter is erased here, as though the source had
  // succeeded.
  if (now - found->second.last > kForgetAfter) {
    Succeeded(source);
    return milliseconds(0);
  }
  // The free failures pass at once; each handshake after them waits,
  // twice as long for each further failure.
  const int beyond = found->second.failures - kFreeFailures;
  if (beyond < 0) return milliseconds(0);
  milliseconds delay = kFirstDelay;
  for (int i = 0; i < beyond && delay < kMaxDelay; ++i) delay *= 2;
  return std::min(delay, kMaxDelay);
}

// The list position is set only when a record is first made and is not moved by later failures, so
// eviction drops the address recorded earliest.
void HandshakeThrottle::Failed(const std::string& source, Clock::time_point now) {
  auto found = records_.find(source);
  if (found == records_.end()) {
    // With kMaxSources records already kept, the earliest one is evicted before a new one is
    // added, bounding memory.
    if (records_.size() >= kMaxSources) {
      records_.erase(oldest_first_.front());
      oldest_first_.pop_front();
    }
    found = records_.emplace(source, Record{}).first;
    found->second.age = oldest_first_.insert(oldest_first_.end(), source);
  } else if (now - found->second.last > kForgetAfter) {
    found->second.failures = 0;
  }
  ++found->second.failures;
  found->second.last = now;
}

void HandshakeThrottle::Succeeded(const std::string& source) {
  const auto found = records_.find(source);
  if (found == records_.end()) return;
  // std::list iterators stay valid across other erasures, so the stored position can still be
  // removed here.
  oldest_first_.erase(found->second.age);
  records_.erase(found);
}

KeyedTerminal::KeyedTerminal(std::optional<keyed::Key> configured, bool allow_unkeyed,
                             std::optional<std::filesystem::path> file, std::function<void(const std::string&)> log)
    : current_(std::move(configured)), allow_unkeyed_(allow_unkeyed), file_(std::move(file)), log_(std::move(log)) {
  if (current_) configured_id_ = keyed::KeyId(*current_);
  Options kept;
  if (file_) {
    try {
      LoadStateFile(*file_, kept);
      // With no configured key, or a different one, the kept keys are ignored and the next Save
      // overwrites them.
      if (current_ && kept["configured"] == configured_id_) {
        // Keys set over the network since the operator gave this one.
        if (auto key = KeyFromText(kept, "key")) current_ = std::move(key);
        pending_ = KeyFromText(kept, "pending");
      }
      const std::string boots = kept["boots"];
      // Only one to nine digits are accepted, so stoul cannot throw and the value always fits in
      // 32 bits; anything else leaves the count at zero.
      if (!boots.empty() && boots.size() < 10 && std::all_of(boots.begin(), boots.end(), ::isdigit))
        boots_ = static_cast<std::uint32_t>(std::stoul(boots));
    } catch (const StateFileError& error) {
      throw StateFileError(text::ShownPath(*file_) + ": " + error.what());
    }
  }
  // Every construction counts as a boot and is saved before any link is served.
  ++boots_;
  // Save expects mutex_ to be held, so the lock is taken even inside the constructor.
  std::lock_guard lock(mutex_);
  if (file_) Save();
  if (current_ && log_) {
    std::string line = "keyed links with key id " + keyed::KeyId(*current_);
    if (pending_) line += ", key id " + keyed::KeyId(*pending_) + " pending";
    if (allow_unkeyed_) line += "; unkeyed links allowed too (--allow-unkeyed: a migration)";
    log_(line);
  }
}

bool KeyedTerminal::HasKey() const {
  std::lock_guard lock(mutex_);
  return current_.has_value();
}

// Order matters to callers: the current key comes first and a pending one last, so back() is the
// current key when nothing is pending.
std::vector<keyed::Key> KeyedTerminal::Candidates() const {
  std::lock_guard lock(mutex_);
  std::vector<keyed::Key> keys;
  if (current_) keys.push_back(*current_);
  if (pending_) keys.push_back(*pending_);
  return keys;
}

std::string KeyedTerminal::KeyId() const {
  std::lock_guard lock(mutex_);
  return current_ ? keyed::KeyId(*current_) : std::string();
}

std::string KeyedTerminal::PendingKeyId() const {
  std::lock_guard lock(mutex_);
  return pending_ ? keyed::KeyId(*pending_) : std::string();
}

proto::Status KeyedTerminal::SetPending(const keyed::Key& key) {
  std::lock_guard lock(mutex_);
  // A key equal to the current one is refused, as is any key on an unkeyed terminal.
  if (!current_ || key == *current_) return proto::Status::Refused;
  if (!file_) {
    if (log_) log_("SetKey refused: no state file keeps a key through a loss of power (--state-file)");
    return proto::Status::Refused;
  }
  std::optional<keyed::Key> before = pending_;
  pending_ = key;
  try {
    Save();
  } catch (const StateFileError& error) {
    pending_ = std::move(before);
    if (log_) log_(std::string("SetKey refused: ") + error.what());
    return proto::Status::Refused;
  }
  if (log_) log_("key id " + keyed::KeyId(key) + " set, pending until a link made with it commits it");
  return proto::Status::Ok;
}

bool KeyedTerminal::IsPending(const keyed::Key& key) const {
  std::lock_guard lock(mutex_);
  return pending_ && *pending_ == key;
}

proto::Status KeyedTerminal::CommitPending(const keyed::Key& proven) {
  std::lock_guard lock(mutex_);
  if (!pending_ || !(*pending_ == proven)) return proto::Status::Refused;
  std::optional<keyed::Key> before = current_;
  // Moving from an optional leaves it engaged with a moved-from value, hence the explicit reset.
  current_ = std::move(pending_);
  pending_.reset();
  try {
    Save();
  } catch (const StateFileError& error) {
    // Rollback: the new key goes back to pending and the old one becomes current again, matching
    // the file that failed to change.
    pending_ = std::move(current_);
    current_ = std::move(before);
    if (log_) log_(std::string("CommitKey refused: ") + error.what());
    return proto::Status::Refused;
  }
  if (log_) log_("key id " + keyed::KeyId(*current_) + " committed; the old key opens no new link");
  return proto::Status::Ok;
}

std::uint32_t KeyedTerminal::BootCount() const {
  std::lock_guard lock(mutex_);
  return boots_;
}

bool KeyedTerminal::RestartPending() const {
  std::lock_guard lock(mutex_);
  return restart_pending_;
}

void KeyedTerminal::Written() {
  std::lock_guard lock(mutex_);
  restart_pending_ = true;
}

void KeyedTerminal::Booted() {
  std::lock_guard lock(mutex_);
  restart_pending_ = false;
  ++boots_;
  // With no state file, the boot count lives only in memory; a failed save is logged but does not
  // undo the restart.
  if (!file_) return;
  try {
    Save();
  } catch (const StateFileError& error) {
    if (log_) log_(std::string("boot count not kept: ") + error.what());
  }
}

// Boots are always written; the configured id and key only when a key exists; after writing, every
// value in the map, key text included, is wiped.
void KeyedTerminal::Save() const {
  Options kept{{"boots", std::to_string(boots_)}};
  if (current_) {
    kept["configured"] = configured_id_;
    kept["key"] = keyed::KeyText(*current_);
  }
  if (pending_) kept["pending"] = keyed::KeyText(*pending_);
  SaveStateFile(*file_, kept);
  for (auto& [name, value] : kept) keyed::Wipe(value.data(), value.size());
}

// The suffix is appended to the whole path, so "term.state" gives "term.state.keys".
std::filesystem::path KeyedStateFile(const std::filesystem::path& state_file) {
  std::filesystem::path file = state_file;
  file += ".keys";
  return file;
}

}  // namespace zv::term
