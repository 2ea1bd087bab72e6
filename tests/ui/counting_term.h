// An SDK component that refuses everything and counts the calls, for tests
// in which the window must not talk to a terminal at all.
#pragma once

#include "sdk/zvterm_sdk.h"

namespace zv::test {

class CountingTerm : public IZvTerm {
 public:
  explicit CountingTerm(int& calls) : calls_(calls) {}

  WordBool OpenLink(const WideString&, std::int32_t) override { return Refuse(); }
  void CloseLink() override { Refuse(); }
  WordBool SetTerminalEnabled(std::int32_t, std::int32_t) override { return Refuse(); }
  WordBool WriteOption(std::int32_t, const WideString&, const WideString&) override {
    return Refuse();
  }
  WordBool ReadOption(std::int32_t, const WideString&, WideString&) override { return Refuse(); }
  WordBool RestartTerminal(std::int32_t) override { return Refuse(); }
  WordBool ReadFirmwareVersion(std::int32_t, WideString&) override { return Refuse(); }
  WordBool ReadProductName(std::int32_t, WideString&) override { return Refuse(); }
  WordBool ReadDeviceText(std::int32_t, WideString&) override { return Refuse(); }
  WordBool ReadVendorName(WideString&) override { return Refuse(); }
  WordBool ReadSerialNumber(std::int32_t, WideString&) override { return Refuse(); }
  WordBool ReadLibraryVersion(WideString&) override { return Refuse(); }

 private:
  WordBool Refuse() {
    ++calls_;
    return kFalse;
  }
  int& calls_;
};

}  // namespace zv::test
