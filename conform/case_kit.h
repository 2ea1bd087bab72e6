// What the case files share: the options the cases use, frames composed byte
// by byte for the malformed cases, and the makers of a case entry, so each
// section's file holds each case's id, level, title and body together.
#pragma once

#include <array>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "context.h"

namespace zv::conform {

using namespace std::chrono_literals;

inline constexpr char kKey[] = "WIFI";  // the tool's option, held by every terminal it serves
inline constexpr char kOtherKey[] = "ZVWIFI";
inline constexpr char kUnknownKey[] = "zvconform.no-such-option";
inline constexpr Ms kQuietWindow = 300ms;  // long enough for an unasked frame on a LAN

// The link's next request id.
inline std::uint32_t Id(Link& link) { return link.next_id++; }

// A frame with any header bytes: for the malformed cases.
proto::Bytes RawFrame(std::uint8_t type, std::uint32_t id, const proto::Bytes& payload, std::uint32_t length,
                      std::array<std::uint8_t, 4> magic = {'Z', 'V', 'L', 'K'}, std::uint8_t version = 1,
                      std::uint16_t reserved = 0);
proto::Bytes RawFrame(std::uint8_t type, std::uint32_t id, const proto::Bytes& payload);
proto::Bytes U32(std::uint32_t value);
proto::Bytes Concat(std::initializer_list<proto::Bytes> parts);
proto::Bytes TextField(const std::string& text);
std::string StatusText(proto::Status status);
bool ValidUtf8(const std::string& text);

// The entries of a section's list of cases.
inline Case Must(std::string id, std::string section, std::string title, std::function<void(Context&)> run) {
  return Case{std::move(id), Level::Must, std::move(section), std::move(title), std::move(run), "", false};
}
inline Case Should(std::string id, std::string section, std::string title, std::function<void(Context&)> run) {
  return Case{std::move(id), Level::Should, std::move(section), std::move(title), std::move(run), "", false};
}
// A rule the network cannot show: listed, with why, never run.
inline Case Hidden(std::string id, Level level, std::string section, std::string title, std::string why) {
  return Case{std::move(id), level, std::move(section), std::move(title), nullptr, std::move(why), false};
}
// A case that restarts the terminal: run only with --allow-restart.
inline Case Restarting(Case c) {
  c.restarts = true;
  return c;
}

inline constexpr char kInside[] = "not observable on the network (a terminal's inside; protocol.md's index)";

// Each section's cases, in the order of docs/protocol.md.
std::vector<Case> TransportCases();   // 2
std::vector<Case> EncodingCases();    // 3
std::vector<Case> FrameCases();       // 4
std::vector<Case> StatusCases();      // 5
std::vector<Case> HelloCases();       // 6, 6.1, 6.2
std::vector<Case> OptionCases();      // 6.3, 6.4, 6.5
std::vector<Case> RestartCases();     // 6.6
std::vector<Case> AddressingCases();  // 6.7, 6.8, 6.9
std::vector<Case> LinkCases();        // 7
std::vector<Case> MalformedCases();   // 8
std::vector<Case> VersionCases();     // 9, 10

// Shared by two sections' cases.
void NoStatusAbove6(Context& c);
void BackWithOptions(Context& c);  // 6.4 and 6.6

}  // namespace zv::conform
