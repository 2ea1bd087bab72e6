/*
 * Parses dotted IPv4 text into four octets. Only exactly four parts are accepted, each strict
 * decimal from 0 to 255, and only if the first octet is 1 to 223.
 */
#include "ipv4_literal.h"

namespace zv::proto {
namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// One part: 1-3 digits, no leading zero unless it is "0", at most 255.
std::optional<std::uint8_t> ParsePart(std::u16string_view part) {
  if (part.empty() || part.size() > 3) return std::nullopt;
  // Leading zeros are rejected ("01", "00"), so each address has a single spelling.
  if (part.size() > 1 && part[0] == u'0') return std::nullopt;
  unsigned value = 0;
  for (char16_t c : part) {
    if (!IsDigit(c)) return std::nullopt;
    // With at most three digits the value stays at or below 999, so it cannot overflow; 256 to 999
    // are rejected below.
    value = value * 10 + static_cast<unsigned>(c - u'0');
  }
  if (value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

bool IsSingleHost(const Ipv4Octets& octets) { return octets[0] != 0 && octets[0] < 224; }

}  // namespace

std::optional<Ipv4Octets> ParseIpv4Literal(std::u16string_view text) {
  Ipv4Octets octets{};
  for (std::size_t i = 0; i < octets.size(); ++i) {
    std::size_t dot = text.find(u'.');
    bool last = i + 1 == octets.size();
    // Parts one to three must end at a dot and the fourth must not. "1.2.3" fails at its third
    // part, and "1.2.3.4.5" fails at its fourth.
    if (last != (dot == std::u16string_view::npos)) return std::nullopt;
    std::optional<std::uint8_t> part = ParsePart(text.substr(0, dot));
    if (!part) return std::nullopt;
    octets[i] = *part;
    // After the fourth part the rest is emptied; any text left would already have failed the dot
    // check above.
    text = last ? std::u16string_view{} : text.substr(dot + 1);
  }
  if (!IsSingleHost(octets)) return std::nullopt;
  return octets;
}

}  // namespace zv::proto
