// The SDK as the load run sees it: a TCZvTerm under the window's own presses
// (pass/presses.h), with every call timed and counted by the operation it is.
// The presses run unchanged on top; only the measuring is zvload's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "pass/presses.h"
#include "sdk/zvterm_sdk.h"

namespace zv::load {

// The operations of the window's pass, in its order. The window writes and
// reads only "WIFI" and "ZVWIFI", and reads back only "WIFI".
enum class Operation {
  OpenLink,
  ReadFirmwareVersion,  // the six identity reads, in kIdentity's order
  ReadProductName,
  ReadDeviceText,
  ReadVendorName,
  ReadSerialNumber,
  ReadLibraryVersion,
  Disable,
  WriteWifi,
  WriteZvWifi,
  ReadBack,
  Enable,
  Restart,
  CloseLink,
};
inline constexpr std::size_t kOperationCount = static_cast<std::size_t>(Operation::CloseLink) + 1;

// "OpenLink", "ReadFirmwareVersion", "SetTerminalEnabled(0)", ...
const char* OperationName(Operation operation);
// The operations a whole window pass makes when every call succeeds.
std::vector<Operation> PassOperations(pass::PassEnd end);

struct OperationTally {
  std::array<std::vector<std::uint32_t>, kOperationCount> micros;  // every call's time
  std::array<std::uint64_t, kOperationCount> failed{};  // calls that returned false or raised
};

class TimedTerm : public IZvTerm {
 public:
  // links: told +1 when a link opens and -1 when an open one is closed.
  TimedTerm(OperationTally& tally, std::function<void(int change)> links);

  WordBool OpenLink(const WideString& address, std::int32_t port) override;
  void CloseLink() override;
  WordBool SetTerminalEnabled(std::int32_t machine, std::int32_t flag) override;
  WordBool WriteOption(std::int32_t machine, const WideString& key, const WideString& value) override;
  WordBool ReadOption(std::int32_t machine, const WideString& key, WideString& value) override;
  WordBool RestartTerminal(std::int32_t machine) override;
  WordBool ReadFirmwareVersion(std::int32_t machine, WideString& text) override;
  WordBool ReadProductName(std::int32_t machine, WideString& text) override;
  WordBool ReadDeviceText(std::int32_t machine, WideString& text) override;
  WordBool ReadVendorName(WideString& text) override;
  WordBool ReadSerialNumber(std::int32_t machine, WideString& text) override;
  WordBool ReadLibraryVersion(WideString& text) override;
  SdkError LastError() const override { return sdk_.LastError(); }

 private:
  template <class Call>
  WordBool Timed(Operation operation, Call&& call);

  TCZvTerm sdk_;
  OperationTally& tally_;
  std::function<void(int)> links_;
  bool open_ = false;
};

}  // namespace zv::load
