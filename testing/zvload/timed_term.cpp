/*
 * Wraps an SDK instance so each call is timed in microseconds and counted as failed when it
 * returns kFalse or raises. Results go into an OperationTally indexed by Operation. The tally is
 * written without locking, so each TimedTerm needs a tally of its own. Opens and closes are
 * reported through a callback, so the caller can count the links open at once. OperationName and
 * PassOperations give the report its names and the pass's order.
 */
#include "timed_term.h"

#include <chrono>
#include <exception>

namespace zv::load {
namespace {

using Clock = std::chrono::steady_clock;

// The identity operations must be contiguous in the enum, starting at ReadFirmwareVersion, and in
// the same order as pass::kIdentity; the static_assert below checks the last one's index.
constexpr std::size_t IdentityIndex(Operation operation) {
  return static_cast<std::size_t>(operation) - static_cast<std::size_t>(Operation::ReadFirmwareVersion);
}

static_assert(IdentityIndex(Operation::ReadLibraryVersion) + 1 == pass::kIdentityCount,
              "one operation for each identity query, in the table's order");

}  // namespace

// Identity operations take their names from the pass library's table; the rest have fixed names,
// and any other value gives "?".
const char* OperationName(Operation operation) {
  if (operation >= Operation::ReadFirmwareVersion && operation <= Operation::ReadLibraryVersion)
    return pass::kIdentity[IdentityIndex(operation)].operation;
  switch (operation) {
    case Operation::OpenLink: return "OpenLink";
    case Operation::Disable: return "SetTerminalEnabled(0)";
    case Operation::WriteWifi: return "WriteOption WIFI";
    case Operation::WriteZvWifi: return "WriteOption ZVWIFI";
    case Operation::ReadBack: return "ReadOption WIFI";
    case Operation::Enable: return "SetTerminalEnabled(-1)";
    case Operation::Restart: return "RestartTerminal";
    case Operation::CloseLink: return "CloseLink";
    default: return "?";
  }
}

// Takes the first kOperationCount − 2 enum values in order, then one ending, so the enum must keep
// its two pass endings last.
std::vector<Operation> PassOperations(pass::PassEnd end) {
  std::vector<Operation> operations;
  for (std::size_t i = 0; i < kOperationCount - 2; ++i) operations.push_back(static_cast<Operation>(i));
  operations.push_back(end == pass::PassEnd::Restart ? Operation::Restart : Operation::CloseLink);
  return operations;
}

TimedTerm::TimedTerm(OperationTally& tally, std::function<void(int change)> links)
    : tally_(tally), links_(std::move(links)) {}

template <class Call>
WordBool TimedTerm::Timed(Operation operation, Call&& call) {
  const auto index = static_cast<std::size_t>(operation);
  const auto started = Clock::now();
  // Failures are timed as well, so latencies include calls that returned kFalse or raised. The
  // duration is truncated to whole microseconds and narrowed to 32 bits.
  const auto record = [&](bool failed) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
    tally_.micros[index].push_back(static_cast<std::uint32_t>(micros.count()));
    if (failed) ++tally_.failed[index];
  };
  try {
    const WordBool result = call();
    record(result == kFalse);
    return result;
  } catch (const std::exception&) {
    record(true);
    throw;  // the press ends there, as in the window
  }
}

// The link callback fires only when the link goes from closed to open, so a second successful
// OpenLink on an open link is not counted twice.
WordBool TimedTerm::OpenLink(const WideString& address, std::int32_t port) {
  const WordBool opened = Timed(Operation::OpenLink, [&] { return sdk_.OpenLink(address, port); });
  if (opened && !open_) links_(+1);
  open_ = open_ || opened;
  return opened;
}

// Returns kTrue so CloseLink is never counted as failed unless it raises. If it raises, Timed
// rethrows before the callback and before open_ is cleared.
void TimedTerm::CloseLink() {
  Timed(Operation::CloseLink, [&] {
    sdk_.CloseLink();
    return kTrue;
  });
  if (open_) links_(-1);
  open_ = false;
}

// A flag of 0 is timed as Disable; any other value is timed as Enable.
WordBool TimedTerm::SetTerminalEnabled(std::int32_t machine, std::int32_t flag) {
  return Timed(flag == 0 ? Operation::Disable : Operation::Enable,
               [&] { return sdk_.SetTerminalEnabled(machine, flag); });
}

// Only the WIFI key is timed as WriteWifi; any other key is counted as WriteZvWifi.
WordBool TimedTerm::WriteOption(std::int32_t machine, const WideString& key, const WideString& value) {
  return Timed(key == pass::kWifi ? Operation::WriteWifi : Operation::WriteZvWifi,
               [&] { return sdk_.WriteOption(machine, key, value); });
}

// Every read, whatever its key, is timed as ReadBack.
WordBool TimedTerm::ReadOption(std::int32_t machine, const WideString& key, WideString& value) {
  return Timed(Operation::ReadBack, [&] { return sdk_.ReadOption(machine, key, value); });
}

WordBool TimedTerm::RestartTerminal(std::int32_t machine) {
  return Timed(Operation::Restart, [&] { return sdk_.RestartTerminal(machine); });
}

WordBool TimedTerm::ReadFirmwareVersion(std::int32_t machine, WideString& text) {
  return Timed(Operation::ReadFirmwareVersion, [&] { return sdk_.ReadFirmwareVersion(machine, text); });
}

WordBool TimedTerm::ReadProductName(std::int32_t machine, WideString& text) {
  return Timed(Operation::ReadProductName, [&] { return sdk_.ReadProductName(machine, text); });
}

WordBool TimedTerm::ReadDeviceText(std::int32_t machine, WideString& text) {
  return Timed(Operation::ReadDeviceText, [&] { return sdk_.ReadDeviceText(machine, text); });
}

WordBool TimedTerm::ReadVendorName(WideString& text) {
  return Timed(Operation::ReadVendorName, [&] { return sdk_.ReadVendorName(text); });
}

WordBool TimedTerm::ReadSerialNumber(std::int32_t machine, WideString& text) {
  return Timed(Operation::ReadSerialNumber, [&] { return sdk_.ReadSerialNumber(machine, text); });
}

WordBool TimedTerm::ReadLibraryVersion(WideString& text) {
  return Timed(Operation::ReadLibraryVersion, [&] { return sdk_.ReadLibraryVersion(text); });
}

}  // namespace zv::load
