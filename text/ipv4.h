// The one dotted-IPv4 form every program here reads (OpenLink, zvterminal's
// --listen and site file, zvfleet's targets, key files, the test harnesses):
// four decimal parts 0-255 joined by dots, nothing around them. No name lookup, no shortened ("127.1"), octal
// ("010.0.0.1") or hexadecimal ("0x7f.0.0.1") forms that the system's own
// parsers would quietly read as some other address.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv::text {

using Ipv4Octets = std::array<std::uint8_t, 4>;

// The address's four parts, or nullopt when the text is not such a literal
// or names no single host to connect to (0.x.x.x is "this network" and
// reaches the local machine on some systems; 224 and up are multicast,
// reserved and broadcast).
std::optional<Ipv4Octets> ParseIpv4Literal(std::u16string_view text);

// The four parts without the single-host rule, for a side that may name
// any address (a terminal listening on 0.0.0.0). Digits are ASCII, so a
// UTF-8 text is read as it is.
std::optional<Ipv4Octets> ParseDottedIpv4(std::u16string_view text);
std::optional<Ipv4Octets> ParseDottedIpv4(std::string_view text);

// Not "this network" (0.x.x.x) and below 224 (multicast, reserved,
// broadcast): an address that names one host to connect to.
bool IsSingleHost(const Ipv4Octets& octets);

// 127.0.0.0/8, the addresses this machine alone answers on.
bool IsLoopback(const Ipv4Octets& octets);

// The address as one number in host byte order (ranges are plain
// counting), and back to its dotted text.
std::uint32_t Ipv4Number(const Ipv4Octets& octets);
std::string FormatIpv4(std::uint32_t address);

// The words that name addresses, each failure a sentence naming the word
// (cleaned: it may come from a file line).
enum class AddressRule {
  AnyAddress,  // any dotted address: a listener may name 0.0.0.0
  SingleHost,  // one host to connect to (ParseIpv4Literal's rule)
};

// The address (host byte order), or nullopt with the problem said.
std::optional<std::uint32_t> ParseAddress(std::string_view word, AddressRule rule, std::string& problem);

// What a span word may name, as each reader allows it.
struct SpanRule {
  AddressRule address = AddressRule::SingleHost;
  // The most addresses one word may cover (the narrowest block prefix
  // follows from it); 2^32 is every address and any prefix from /0.
  std::uint64_t most = std::uint64_t{1} << 32;
  // Hosts: a block of more than two addresses leaves out its first and last
  // (its network and broadcast addresses are no host's). Whole: a block is
  // every address in it, as a key file's line covers it.
  enum class Blocks { Hosts, Whole } blocks = Blocks::Hosts;
};

struct AddressSpan {
  std::uint32_t first = 0;
  std::uint64_t count = 0;
};

// "a.b.c.d", "FIRST-LAST" (both included) or "a.b.c.d/N" (written from the
// block's first address), within `rule`; nullopt with the problem said.
std::optional<AddressSpan> ParseAddressSpan(std::string_view word, const SpanRule& rule, std::string& problem);

}  // namespace zv::text
