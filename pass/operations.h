// The pass's operations: each is one SDK call with the pass's fixed values
// (machine 1, port 4370, the option keys and the value "1"). The window's
// presses (presses.h) and the tools' pass (pass.h) make every call through
// these, so the two cannot send the terminal different things.
#pragma once

#include <cstdint>

#include "identity.h"
#include "sdk/zvterm_sdk.h"

namespace zv::pass {

inline constexpr std::int32_t kPort = 4370;
// The two options the pass switches on, and the value that means on.
inline constexpr char16_t kWifi[] = u"WIFI";
inline constexpr char16_t kZvWifi[] = u"ZVWIFI";
inline constexpr char16_t kOn[] = u"1";

struct Target {
  WideString address;  // dotted IPv4
  std::int32_t port = kPort;
};

inline WordBool OpenLink(IZvTerm& term, const Target& target) { return term.OpenLink(target.address, target.port); }
// Takes the terminal out of its own operation for the writes.
inline WordBool DisableTerminal(IZvTerm& term) { return term.SetTerminalEnabled(kMachine, 0); }
// Puts it back; -1, all bits set, as the window has always sent.
inline WordBool EnableTerminal(IZvTerm& term) { return term.SetTerminalEnabled(kMachine, -1); }
inline WordBool SwitchOn(IZvTerm& term, const char16_t* key) { return term.WriteOption(kMachine, key, kOn); }
inline WordBool ReadOption(IZvTerm& term, const char16_t* key, WideString& value) {
  return term.ReadOption(kMachine, key, value);
}
inline WordBool RestartTerminal(IZvTerm& term) { return term.RestartTerminal(kMachine); }

// On is exactly the one character "1": no trimming, no case, no number.
inline bool IsOn(const WideString& value) { return value == kOn; }

}  // namespace zv::pass
