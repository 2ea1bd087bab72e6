// What zvfleet does to one terminal, over any IZvTerm: the window's pass
// (connect, identity, disable, write "WIFI" and "ZVWIFI", read back, enable,
// restart) with every result tested, and the read-only look of `info`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "sdk/zvterm_sdk.h"
#include "tools/zvfleet/targets.h"

namespace zv::fleet {

enum class Verdict {
  Read,            // info: the terminal answered
  Enabled,         // written, read back as "1", enabled, restarted unless told not to
  AlreadyEnabled,  // both options read "1" before anything was written; left alone
  Refused,         // the terminal said no at `step`
  Unreachable,     // no link could be opened
  Failed,          // an error or a lost link at `step`; `detail` says which
  Skipped,         // the run was interrupted before this terminal's turn
};

// "enabled", "already enabled", ...: the words the output and reports use.
const char* VerdictName(Verdict verdict);
std::optional<Verdict> VerdictFromName(const std::string& name);
bool Succeeded(Verdict verdict);

// The identity report's six lines, in the window's order and with its labels.
inline constexpr std::size_t kIdentityLines = 6;
struct IdentityField {
  const char* label;   // as the window shows it
  const char* column;  // as the report files name it
};
extern const std::array<IdentityField, kIdentityLines> kIdentityFields;

struct TerminalResult {
  std::string address;
  Verdict verdict = Verdict::Failed;
  std::string step;    // where it stopped: "connect", "write WIFI", ...; empty on success
  std::string detail;  // why, in words; empty on success
  std::array<std::optional<std::string>, kIdentityLines> identity;  // nullopt: not answered
  std::optional<std::string> wifi, zvwifi;              // as first read
  std::optional<std::string> wifi_after, zvwifi_after;  // read back after writing
  bool left_disabled = false;  // enabling it again failed too: it needs a visit
  double seconds = 0;
};

struct PassOptions {
  std::int32_t port = 4370;
  bool restart = true;
  bool force = false;  // write and restart even when both options already read "1"
};

TerminalResult EnableWifi(IZvTerm& term, Ipv4 address, const PassOptions& options);
TerminalResult ReadInfo(IZvTerm& term, Ipv4 address, std::int32_t port);

}  // namespace zv::fleet
