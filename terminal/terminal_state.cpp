/*
 * Holds the state that every link of one terminal shares: options, the links holding a disable,
 * counters, and refusal rules parsed once per Profile. Refusals are read without the lock, since
 * the profile is const after construction; everything else is read and changed under mutex_.
 * Options stay null, meaning the defaults, until the first real change. Each change is made on a
 * copy, saved to the state file when there is one, and only then swapped in.
 */
#include "terminal_state.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>


namespace zv::term {
namespace {

using proto::InfoItem;
using proto::MsgType;
using proto::Status;

// A hostile client must not be able to grow the store without bound.
constexpr std::size_t kMaxOptions = 256;

bool HasKey(const std::string& operation) {
  return operation == "WriteOption" || operation == "ReadOption";
}

// The options a terminal has before any write, and the map written when the state file is created
// at start.
Options DefaultOptions() { return {{"WIFI", "0"}, {"ZVWIFI", "0"}}; }

}  // namespace

// A ReadInfo request is named by its item, so one message type yields five names. An item outside
// those five, like a type outside the switch, leaves the switch and is unsupported. Goodbye maps
// to CloseLink, which RefusableOperations leaves out.
std::string OperationName(MsgType type, InfoItem item) {
  switch (type) {
    case MsgType::Hello: return "OpenLink";
    case MsgType::Goodbye: return "CloseLink";
    case MsgType::SetEnabled: return "SetTerminalEnabled";
    case MsgType::WriteOption: return "WriteOption";
    case MsgType::ReadOption: return "ReadOption";
    case MsgType::Restart: return "RestartTerminal";
    case MsgType::ReadInfo:
      switch (item) {
        case InfoItem::FirmwareVersion: return "ReadFirmwareVersion";
        case InfoItem::ProductName: return "ReadProductName";
        case InfoItem::DeviceText: return "ReadDeviceText";
        case InfoItem::VendorName: return "ReadVendorName";
        case InfoItem::SerialNumber: return "ReadSerialNumber";
      }
  }
  return "unsupported";
}

std::string OperationName(const proto::Request& request) {
  return OperationName(request.type, request.item);
}

const std::vector<std::string>& RefusableOperations() {
  static const std::vector<std::string> names = {
      "OpenLink",         "SetTerminalEnabled",  "WriteOption",     "ReadOption",
      "RestartTerminal",  "ReadFirmwareVersion", "ReadProductName", "ReadDeviceText",
      "ReadVendorName",   "ReadSerialNumber"};
  return names;
}

// Splits at the first colon: WriteOption:WIFI gives operation WriteOption and key WIFI. OpenLink
// has no colon, so substr(0, npos) takes the whole text. A key is allowed only on WriteOption or
// ReadOption, so ReadSerialNumber:X throws. ReadOption: yields an empty key.
Refusal ParseRefusal(const std::string& text) {
  Refusal refusal;
  const std::size_t colon = text.find(':');
  refusal.operation = text.substr(0, colon);
  const auto& names = RefusableOperations();
  if (std::find(names.begin(), names.end(), refusal.operation) == names.end())
    throw std::invalid_argument("--refuse " + text + ": unknown operation \"" +
                                refusal.operation + "\"");
  if (colon != std::string::npos) {
    if (!HasKey(refusal.operation))
      throw std::invalid_argument("--refuse " + text + ": " + refusal.operation +
                                  " has no option key");
    refusal.key = text.substr(colon + 1);
  }
  return refusal;
}

Profile::Profile(TerminalSettings own) : settings(std::move(own)) {
  for (const auto& text : settings.faults.refuse) refusals.push_back(ParseRefusal(text));
}

TerminalState::TerminalState(const Config& config)
    : TerminalState(std::make_shared<Profile>(config),
                    config.identity.serial.empty() ? OwnSerial("127.0.0.1", true) : config.identity.serial,
                    "", StateStore{config.state_file, true}, config.quiet) {}

TerminalState::TerminalState(std::shared_ptr<const Profile> profile, std::string serial, std::string name,
                             StateStore store, bool quiet)
    : profile_(std::move(profile)),
      serial_(std::move(serial)),
      name_(std::move(name)),
      store_(std::move(store)),
      quiet_(quiet) {
  LoadStore();
}

void TerminalState::LoadStore() {
  if (!store_.file) return;
  Options loaded = DefaultOptions();
  if (LoadStateFile(*store_.file, loaded)) {
    options_ = std::make_unique<Options>(std::move(loaded));
  } else if (store_.create_at_start) {
    SaveStateFile(*store_.file, loaded);
  }
}

const Options& TerminalState::CurrentOptions() const {
  static const Options defaults = DefaultOptions();
  return options_ ? *options_ : defaults;
}

bool TerminalState::Refuses(const std::string& operation, const std::string& key) const {
  const auto& refusals = profile_->refusals;
  return std::any_of(refusals.begin(), refusals.end(), [&](const Refusal& r) {
    // A refusal without a key matches the operation with any key; WriteOption:WIFI refuses writes
    // of WIFI but not of ZVWIFI.
    return r.operation == operation && (!r.key || *r.key == key);
  });
}

std::optional<std::string> TerminalState::ReadOption(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const Options& options = CurrentOptions();
  // Cleaned as WriteOption cleans it, so a read finds what a write with the same raw key stored.
  const auto it = options.find(CleanUtf8(key));
  if (it == options.end()) return std::nullopt;
  return it->second;
}

Status TerminalState::WriteOption(const std::string& raw_key, const std::string& raw_value) {
  const std::string key = CleanUtf8(raw_key);
  const std::string value = CleanUtf8(raw_value);
  const auto& read_only = settings().faults.read_only;
  if (std::find(read_only.begin(), read_only.end(), key) != read_only.end()) return Status::Refused;
  // What the state file cannot hold is refused rather than half stored.
  if (UnstorableReason(key, value)) return Status::Refused;
  std::lock_guard lock(mutex_);
  const Options& options = CurrentOptions();
  const auto it = options.find(key);
  // Only a new key is refused at 256 stored options; an existing key may still change.
  if (it == options.end() && options.size() >= kMaxOptions) return Status::Refused;
  // Rewriting the held value answers Ok without touching the file.
  if (it != options.end() && it->second == value) return Status::Ok;
  // A copy, so a failed save leaves the stored options as they were.
  auto changed = std::make_unique<Options>(options);
  (*changed)[key] = value;
  if (store_.file) {
    try {
      SaveStateFile(*store_.file, *changed);
    } catch (const StateFileError& e) {
      // Not stored is not ok: the client hears a refusal, the operator why.
      Log(e.what());
      return Status::Refused;
    }
  }
  options_ = std::move(changed);
  return Status::Ok;
}

void TerminalState::DisableFor(const void* link) {
  std::lock_guard lock(mutex_);
  disabled_by_.insert(link);
}

void TerminalState::Enable() {
  std::lock_guard lock(mutex_);
  disabled_by_.clear();
}

void TerminalState::LinkEnded(const void* link) {
  {
    std::lock_guard lock(mutex_);
    // Goes on only if this link held a disable and was the last. With A and B both disabled, A
    // ending leaves the terminal disabled and silent; B ending then logs, outside the lock.
    if (disabled_by_.erase(link) == 0 || !disabled_by_.empty()) return;
  }
  Log("the link that disabled the terminal ended; back in operation");
}

bool TerminalState::Enabled() const {
  std::lock_guard lock(mutex_);
  return disabled_by_.empty();
}

std::size_t TerminalState::DisablesHeld() const {
  std::lock_guard lock(mutex_);
  return disabled_by_.size();
}

void TerminalState::Restarted() {
  std::lock_guard lock(mutex_);
  disabled_by_.clear();
  ++stats_.restarts;
}

void TerminalState::CountConnection(bool rejected) {
  std::lock_guard lock(mutex_);
  ++stats_.connections;
  ++stats_.open_connections;
  if (rejected) ++stats_.rejected;
}

void TerminalState::CountClosed() {
  std::lock_guard lock(mutex_);
  --stats_.open_connections;
}

void TerminalState::CountMalformed() {
  std::lock_guard lock(mutex_);
  ++stats_.malformed;
}

void TerminalState::CountRequest(const std::string& operation) {
  std::lock_guard lock(mutex_);
  ++stats_.requests;
  ++stats_.per_operation[operation];
}

void TerminalState::CountBytes(std::size_t in, std::size_t out) {
  std::lock_guard lock(mutex_);
  stats_.bytes_in += in;
  stats_.bytes_out += out;
}

Stats TerminalState::GetStats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

std::uint64_t TerminalState::OpenConnections() const {
  std::lock_guard lock(mutex_);
  return stats_.open_connections;
}

void TerminalState::Log(const std::string& line) const {
  if (quiet_) return;
  if (name_.empty()) {
    std::cerr << line << '\n';
  } else {
    std::cerr << name_ << ": " << line << '\n';
  }
}

}  // namespace zv::term
