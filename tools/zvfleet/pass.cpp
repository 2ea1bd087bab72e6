#include "tools/zvfleet/pass.h"

#include <chrono>
#include <functional>

#include "protocol/utf.h"
#include "sdk/zvterm_limits.h"

namespace zv::fleet {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int32_t kMachine = 1;
constexpr std::int32_t kDisable = 0;
constexpr std::int32_t kEnable = -1;
constexpr char16_t kWifi[] = u"WIFI";
constexpr char16_t kZvWifi[] = u"ZVWIFI";
constexpr char16_t kOn[] = u"1";

constexpr const char* kVerdictNames[] = {"read",        "enabled", "already enabled", "refused",
                                         "unreachable", "failed",  "skipped"};

bool IsOn(const std::optional<std::string>& value) { return value && *value == "1"; }

std::string Shown(const std::optional<std::string>& value) {
  return value ? "\"" + *value + "\"" : "nothing (the read was refused)";
}

// One terminal's pass. Each step names itself in step_ before it runs, so a
// refusal, a lost link or an exception is reported against the step it hit.
class Pass {
 public:
  Pass(IZvTerm& term, Ipv4 address, std::int32_t port, TerminalResult& result)
      : term_(term), address_(proto::Utf8ToUtf16(FormatIpv4(address))), port_(port), result_(result) {
    result_.address = FormatIpv4(address);
  }

  void Run(const std::function<void()>& body) {
    const Clock::time_point start = Clock::now();
    try {
      body();
    } catch (const EOleException& error) {
      Stop(Verdict::Failed, error.what());
    } catch (const std::exception& error) {
      Stop(Verdict::Failed, error.what());
    }
    if (disabled_) EnableAgain();
    term_.CloseLink();
    result_.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }

  void Info() {
    if (!Connect()) return;
    ReadIdentity();
    if (ReadOptions()) Done(Verdict::Read);
  }

  void EnableWifi(const PassOptions& options) {
    if (!Connect()) return;
    ReadIdentity();
    if (!ReadOptions()) return;
    // A terminal that already has both options on is left alone: disabling
    // and restarting a working terminal would take it out of service for
    // nothing, and so a second run over the same site changes nothing.
    if (!options.force && IsOn(result_.wifi) && IsOn(result_.zvwifi)) {
      return Done(Verdict::AlreadyEnabled);
    }
    if (!Write() || !Verify()) return;
    Begin("enable");
    if (!Accepted(term_.SetTerminalEnabled(kMachine, kEnable))) return;
    disabled_ = false;
    if (options.restart) {
      Begin("restart");
      if (!Accepted(term_.RestartTerminal(kMachine))) return;
    }
    Done(Verdict::Enabled);
  }

 private:
  void Begin(const char* step) { result_.step = step; }

  void Done(Verdict verdict) {
    result_.verdict = verdict;
    result_.step.clear();
  }

  void Stop(Verdict verdict, const std::string& detail) {
    result_.verdict = verdict;
    result_.detail = detail;
    stopped_ = true;
  }

  bool Connect() {
    Begin("connect");
    const Clock::time_point start = Clock::now();
    if (term_.OpenLink(address_, port_)) return true;
    // The component says only "no link"; how long it took tells a silent
    // address from one that turned the connection away.
    const bool timed_out = Clock::now() - start >= sdk::kOpenLimit - std::chrono::milliseconds(250);
    Stop(Verdict::Unreachable, timed_out ? "no answer within the connect limit"
                                         : "no terminal answers there (connection refused or not a terminal)");
    return false;
  }

  // The window's report: a refused line is only missing, as there.
  void ReadIdentity() {
    Begin("identity");
    const std::array<std::function<WordBool(WideString&)>, kIdentityLines> reads = {
        [&](WideString& text) { return term_.ReadFirmwareVersion(kMachine, text); },
        [&](WideString& text) { return term_.ReadProductName(kMachine, text); },
        [&](WideString& text) { return term_.ReadDeviceText(kMachine, text); },
        [&](WideString& text) { return term_.ReadVendorName(text); },
        [&](WideString& text) { return term_.ReadSerialNumber(kMachine, text); },
        [&](WideString& text) { return term_.ReadLibraryVersion(text); },
    };
    for (std::size_t i = 0; i < kIdentityLines; ++i) {
      WideString text;
      if (reads[i](text)) result_.identity[i] = proto::Utf16ToUtf8(text);
    }
  }

  bool ReadOptions() {
    Begin("read options");
    result_.wifi = ReadValue(kWifi);
    if (!stopped_) result_.zvwifi = ReadValue(kZvWifi);
    return !stopped_;
  }

  bool Write() {
    // Set before the call: from here on every way out enables it again,
    // even when the disable itself looked refused.
    disabled_ = true;
    Begin("disable");
    if (!Accepted(term_.SetTerminalEnabled(kMachine, kDisable))) return false;
    Begin("write WIFI");
    if (!Accepted(term_.WriteOption(kMachine, kWifi, kOn))) return false;
    Begin("write ZVWIFI");
    return Accepted(term_.WriteOption(kMachine, kZvWifi, kOn));
  }

  // Both options, not only "WIFI" as the window does: a terminal that kept
  // one of them off has not been enabled.
  bool Verify() {
    Begin("verify");
    result_.wifi_after = ReadValue(kWifi);
    if (!stopped_) result_.zvwifi_after = ReadValue(kZvWifi);
    if (stopped_) return false;
    if (!IsOn(result_.wifi_after)) {
      Stop(Verdict::Failed, "WIFI reads back " + Shown(result_.wifi_after) + " after writing \"1\"");
    } else if (!IsOn(result_.zvwifi_after)) {
      Stop(Verdict::Failed, "ZVWIFI reads back " + Shown(result_.zvwifi_after) + " after writing \"1\"");
    }
    return !stopped_;
  }

  // A refused read is a value nobody has; a lost link ends the pass.
  std::optional<std::string> ReadValue(const char16_t* key) {
    WideString value;
    if (term_.ReadOption(kMachine, key, value)) return proto::Utf16ToUtf8(value);
    if (!LinkAnswers()) LinkLost();
    return std::nullopt;
  }

  bool Accepted(WordBool ok) {
    if (ok) return true;
    if (LinkAnswers()) {
      Stop(Verdict::Refused, "refused by the terminal");
    } else {
      LinkLost();
    }
    return false;
  }

  // A false result is the terminal's no or a link that is gone, and the
  // component tells neither; a harmless read on the same link does.
  bool LinkAnswers() {
    WideString text;
    return term_.ReadFirmwareVersion(kMachine, text) != 0;
  }

  void LinkLost() { Stop(Verdict::Failed, "the link was lost (no answer in time, or closed by the terminal)"); }

  // Never leave a terminal out of operation: enable it on this link, or on
  // a new one when this one is gone. Only when both fail does it need a visit.
  void EnableAgain() noexcept {
    if (TryEnable()) return;
    try {
      term_.CloseLink();
      if (term_.OpenLink(address_, port_) && TryEnable()) return;
    } catch (const std::exception&) {
    }
    result_.left_disabled = true;
    result_.detail += "; enabling it again failed too, it may be out of operation";
  }

  bool TryEnable() noexcept {
    try {
      return term_.SetTerminalEnabled(kMachine, kEnable) != 0;
    } catch (const std::exception&) {
      return false;
    }
  }

  IZvTerm& term_;
  const WideString address_;
  const std::int32_t port_;
  TerminalResult& result_;
  bool disabled_ = false;
  bool stopped_ = false;
};

}  // namespace

const std::array<IdentityField, kIdentityLines> kIdentityFields = {{
    {"Firmware Version: ", "firmware_version"},
    {"Product Name: ", "product_name"},
    {"Product Name: ", "device_text"},
    {"Manufacturer: ", "manufacturer"},
    {"Serial Numner: ", "serial_number"},
    {"SDK Version: ", "sdk_version"},
}};

const char* VerdictName(Verdict verdict) { return kVerdictNames[static_cast<int>(verdict)]; }

std::optional<Verdict> VerdictFromName(const std::string& name) {
  for (int i = 0; i < static_cast<int>(std::size(kVerdictNames)); ++i) {
    if (name == kVerdictNames[i]) return static_cast<Verdict>(i);
  }
  return std::nullopt;
}

bool Succeeded(Verdict verdict) {
  return verdict == Verdict::Read || verdict == Verdict::Enabled || verdict == Verdict::AlreadyEnabled;
}

TerminalResult EnableWifi(IZvTerm& term, Ipv4 address, const PassOptions& options) {
  TerminalResult result;
  Pass pass(term, address, options.port, result);
  pass.Run([&] { pass.EnableWifi(options); });
  return result;
}

TerminalResult ReadInfo(IZvTerm& term, Ipv4 address, std::int32_t port) {
  TerminalResult result;
  Pass pass(term, address, port, result);
  pass.Run([&] { pass.Info(); });
  return result;
}

}  // namespace zv::fleet
