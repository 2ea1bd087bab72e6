// What the case files share: the options the cases use, frames composed byte
// by byte for the malformed cases, and the makers of a case entry, so each
// section's file holds each case's id, level, title and body together.
#pragma once

#include <array>
#include <functional>
#include <initializer_list>
#include <optional>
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
  Case c;
  c.id = std::move(id);
  c.section = std::move(section);
  c.title = std::move(title);
  c.run = std::move(run);
  return c;
}
inline Case Should(std::string id, std::string section, std::string title, std::function<void(Context&)> run) {
  Case c = Must(std::move(id), std::move(section), std::move(title), std::move(run));
  c.level = Level::Should;
  return c;
}
// A rule the network cannot show: listed, with why, never run.
inline Case Hidden(std::string id, Level level, std::string section, std::string title, std::string why) {
  Case c = Must(std::move(id), std::move(section), std::move(title), nullptr);
  c.level = level;
  c.not_checkable = std::move(why);
  return c;
}

// The more basic cases, in the order a fault would show first: a case
// that exchanges requests needs every one of them (kExchanges), a case
// that only opens a link needs kLink, one that only connects kConnect.
inline const std::vector<std::string> kConnect = {"R-2-1"};
inline const std::vector<std::string> kLink = {"R-6.1-2"};
// R-6.1-2 -> R-4.1-1 -> R-2-3 -> R-4.1-3 -> R-3-1 -> R-5-2 -> R-6-1 -> R-6-2
inline const std::vector<std::string> kExchanges = {"R-6-2"};
inline std::vector<std::string> Exchanges(std::initializer_list<std::string> more) {
  std::vector<std::string> all = kExchanges;
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

// What fails each case: a zvterminal fault (docs/zvterminal.md 9).
inline std::string Fault(const std::string& name) { return "zvterminal --fault " + name; }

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
std::vector<Case> KeyedCases();       // 14, version 2 (s14_keyed.cpp)

// 6.6: a Restart on one link while another is open, its ok reply read
// (declined: the case is skipped); and the wait for the terminal to take
// links again, at most the 60 s of R-6.6-3.
struct Restarted {
  Link requester, bystander;
};
Restarted RestartTerminal(Context& c);
Link AwaitRestarted(Context& c);
std::optional<Link> TryOpen(Context& c);

// Requests every terminal knows and none changes it: for the general rules,
// so that a terminal's fault in one kind of request fails only its case.
std::vector<proto::Request> Harmless(Context& c);
// Sends each frame on the link and reads one frame back for each, raw.
std::vector<Received> ExchangeEach(Context& c, Link& link, const std::vector<proto::Request>& requests);

}  // namespace zv::conform
