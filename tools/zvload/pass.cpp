/*
 * Runs the tool's pass against an SDK component one step at a time. PassSteps gives the order of
 * the steps. RunStep makes the single SDK call behind a step and judges its result. RunPass walks
 * the list, stopping and closing the link at the first failure. StepName labels each step, showing
 * the argument of each enable call.
 */
#include "tools/zvload/pass.h"

namespace zv::load {
namespace {

// The machine number passed to every call that addresses a terminal. ReadVendorName,
// ReadLibraryVersion and the link calls take none.
constexpr std::int32_t kMachine = 1;

// Any result other than kFalse counts as success.
bool Read(WordBool result) { return result != kFalse; }

}  // namespace

const char* StepName(Step step) {
  switch (step) {
    case Step::OpenLink: return "OpenLink";
    case Step::ReadFirmwareVersion: return "ReadFirmwareVersion";
    case Step::ReadProductName: return "ReadProductName";
    case Step::ReadDeviceText: return "ReadDeviceText";
    case Step::ReadVendorName: return "ReadVendorName";
    case Step::ReadSerialNumber: return "ReadSerialNumber";
    case Step::ReadLibraryVersion: return "ReadLibraryVersion";
    case Step::Disable: return "SetTerminalEnabled(0)";
    case Step::WriteWifi: return "WriteOption WIFI";
    case Step::WriteZvWifi: return "WriteOption ZVWIFI";
    case Step::ReadBack: return "ReadOption WIFI";
    case Step::Enable: return "SetTerminalEnabled(-1)";
    case Step::Restart: return "RestartTerminal";
    case Step::CloseLink: return "CloseLink";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

// Thirteen steps: the twelve that both ends share, then Restart or CloseLink last.
std::vector<Step> PassSteps(PassEnd end) {
  return {Step::OpenLink,         Step::ReadFirmwareVersion, Step::ReadProductName,
          Step::ReadDeviceText,   Step::ReadVendorName,      Step::ReadSerialNumber,
          Step::ReadLibraryVersion, Step::Disable,           Step::WriteWifi,
          Step::WriteZvWifi,      Step::ReadBack,            Step::Enable,
          end == PassEnd::Restart ? Step::Restart : Step::CloseLink};
}

bool IsLocal(Step step) { return step == Step::ReadLibraryVersion; }

bool RunStep(TCZvTerm& sdk, Step step, const Target& target) {
  // One buffer is shared by every read. Only ReadBack looks at what it holds; the other texts are
  // dropped.
  WideString text;
  switch (step) {
    case Step::OpenLink: return Read(sdk.OpenLink(target.address, target.port));
    case Step::ReadFirmwareVersion: return Read(sdk.ReadFirmwareVersion(kMachine, text));
    case Step::ReadProductName: return Read(sdk.ReadProductName(kMachine, text));
    case Step::ReadDeviceText: return Read(sdk.ReadDeviceText(kMachine, text));
    case Step::ReadVendorName: return Read(sdk.ReadVendorName(text));
    case Step::ReadSerialNumber: return Read(sdk.ReadSerialNumber(kMachine, text));
    case Step::ReadLibraryVersion: return Read(sdk.ReadLibraryVersion(text));
    case Step::Disable: return Read(sdk.SetTerminalEnabled(kMachine, 0));
    case Step::WriteWifi: return Read(sdk.WriteOption(kMachine, u"WIFI", u"1"));
    case Step::WriteZvWifi: return Read(sdk.WriteOption(kMachine, u"ZVWIFI", u"1"));
    // Success needs both a true result and the text exactly "1".
    case Step::ReadBack: return Read(sdk.ReadOption(kMachine, u"WIFI", text)) && text == u"1";
    case Step::Enable: return Read(sdk.SetTerminalEnabled(kMachine, -1));
    case Step::Restart: return Read(sdk.RestartTerminal(kMachine));
    // CloseLink returns no result to judge, so this step always succeeds.
    case Step::CloseLink: sdk.CloseLink(); return true;
  }
  return false;
}

bool RunPass(TCZvTerm& sdk, PassEnd end, const Target& target) {
  for (Step step : PassSteps(end)) {
    if (!RunStep(sdk, step, target)) {
      // The link is closed on any failure, a failed OpenLink included. A successful pass ending in
      // Restart leaves the link to that step, since no CloseLink step runs.
      sdk.CloseLink();
      return false;
    }
  }
  return true;
}

}  // namespace zv::load
