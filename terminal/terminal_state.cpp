#include "terminal/terminal_state.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "protocol/utf.h"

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

// Invalid UTF-8 is kept as U+FFFD, the same text any reader would decode.
std::string CleanUtf8(const std::string& text) {
  return proto::Utf16ToUtf8(proto::Utf8ToUtf16(text));
}

}  // namespace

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

TerminalState::TerminalState(const Config& config) : config_(config) {
  for (const auto& text : config_.faults.refuse) refusals_.push_back(ParseRefusal(text));
  options_ = {{"WIFI", "0"}, {"ZVWIFI", "0"}};
  if (config_.state_file) {
    // A fresh file is written at once: a path that cannot be written is
    // better found now than at the first change.
    if (!LoadStateFile(*config_.state_file, options_)) SaveStateFile(*config_.state_file, options_);
  }
}

bool TerminalState::Refuses(const std::string& operation, const std::string& key) const {
  return std::any_of(refusals_.begin(), refusals_.end(), [&](const Refusal& r) {
    return r.operation == operation && (!r.key || *r.key == key);
  });
}

std::optional<std::string> TerminalState::ReadOption(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto it = options_.find(CleanUtf8(key));
  if (it == options_.end()) return std::nullopt;
  return it->second;
}

Status TerminalState::WriteOption(const std::string& raw_key, const std::string& raw_value) {
  const std::string key = CleanUtf8(raw_key);
  const std::string value = CleanUtf8(raw_value);
  const auto& read_only = config_.faults.read_only;
  if (std::find(read_only.begin(), read_only.end(), key) != read_only.end()) return Status::Refused;
  // What the state file cannot hold is refused rather than half stored.
  if (UnstorableReason(key, value)) return Status::Refused;
  std::lock_guard lock(mutex_);
  const auto it = options_.find(key);
  if (it == options_.end() && options_.size() >= kMaxOptions) return Status::Refused;
  if (it != options_.end() && it->second == value) return Status::Ok;
  Options changed = options_;
  changed[key] = value;
  if (config_.state_file) {
    try {
      SaveStateFile(*config_.state_file, changed);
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
    if (disabled_by_.erase(link) == 0 || !disabled_by_.empty()) return;
  }
  Log("the link that disabled the terminal ended; back in operation");
}

bool TerminalState::Enabled() const {
  std::lock_guard lock(mutex_);
  return disabled_by_.empty();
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

void TerminalState::Log(const std::string& line) const {
  if (!config_.quiet) std::cerr << line << '\n';
}

}  // namespace zv::term
