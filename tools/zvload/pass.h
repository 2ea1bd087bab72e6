// The tool's pass as a list of SDK steps, the same for the load run, the
// benchmarks and the tests that count what a pass puts on the wire:
// Connect (OpenLink and the six report reads), Update (disable, both writes,
// the read-back, enable) and then either Restart, as the technician ends,
// or CloseLink, for runs where a restart would end everyone's links.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/zvterm_sdk.h"

namespace zv::load {

enum class Step {
  OpenLink,
  ReadFirmwareVersion,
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

enum class PassEnd { Restart, CloseLink };

const char* StepName(Step step);
std::vector<Step> PassSteps(PassEnd end);
// Whether the step is answered by the component itself, with no request.
bool IsLocal(Step step);

struct Target {
  WideString address;  // dotted IPv4
  std::int32_t port = 4370;
};

// Runs one step as the tool calls it and judges it as a technician would
// have to: every result true, and the read-back exactly "1".
bool RunStep(TCZvTerm& sdk, Step step, const Target& target);
// The whole pass; false at the first step that fails (the link is closed).
bool RunPass(TCZvTerm& sdk, PassEnd end, const Target& target);

}  // namespace zv::load
