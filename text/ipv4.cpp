#include "ipv4.h"

namespace zv::text {
namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// One part: 1-3 digits, no leading zero unless it is "0", at most 255.
std::optional<std::uint8_t> ParsePart(std::u16string_view part) {
  if (part.empty() || part.size() > 3) return std::nullopt;
  if (part.size() > 1 && part[0] == u'0') return std::nullopt;
  unsigned value = 0;
  for (char16_t c : part) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - u'0');
  }
  if (value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

}  // namespace

bool IsSingleHost(const Ipv4Octets& octets) { return octets[0] != 0 && octets[0] < 224; }

bool IsLoopback(const Ipv4Octets& octets) { return octets[0] == 127; }

std::optional<Ipv4Octets> ParseIpv4Literal(std::u16string_view text) {
  std::optional<Ipv4Octets> octets = ParseDottedIpv4(text);
  if (!octets || !IsSingleHost(*octets)) return std::nullopt;
  return octets;
}

std::optional<Ipv4Octets> ParseDottedIpv4(std::string_view text) {
  return ParseDottedIpv4(std::u16string(text.begin(), text.end()));
}

std::uint32_t Ipv4Number(const Ipv4Octets& octets) {
  std::uint32_t number = 0;
  for (std::uint8_t octet : octets) number = (number << 8) | octet;
  return number;
}

std::string FormatIpv4(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::optional<Ipv4Octets> ParseDottedIpv4(std::u16string_view text) {
  Ipv4Octets octets{};
  for (std::size_t i = 0; i < octets.size(); ++i) {
    std::size_t dot = text.find(u'.');
    bool last = i + 1 == octets.size();
    if (last != (dot == std::u16string_view::npos)) return std::nullopt;
    std::optional<std::uint8_t> part = ParsePart(text.substr(0, dot));
    if (!part) return std::nullopt;
    octets[i] = *part;
    text = last ? std::u16string_view{} : text.substr(dot + 1);
  }
  return octets;
}

}  // namespace zv::text
