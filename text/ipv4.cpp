/*
 * Reads and writes the strict dotted IPv4 form and the span words built on it. ParseDottedIpv4
 * splits the text on dots and checks each part with ParsePart, and ParseAddress adds the
 * single-host rule and a sentence naming the word. ParseAddressSpan picks a block, a range or one
 * address by the first '/' or '-' it finds, handing the first two to Block or Range, which share
 * ParseAddress and the rule's limit. Addresses travel as host-order numbers, so a span is a first
 * address and a count.
 */
#include "ipv4.h"

#include "input_file.h"

namespace zv::text {
namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// One part: 1-3 digits, no leading zero unless it is "0", at most 255.
std::optional<std::uint8_t> ParsePart(std::u16string_view part) {
  // Checking the length before the digits keeps the value at most 999, so the sum cannot overflow;
  // "" and "1234" fail here, "01" and "00" on the next line.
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

// A prefix as written in a block: one or two digits, no leading zero.
std::optional<int> PrefixLength(std::string_view text) {
  // "08" and "123" fail before any digit is read; two digits reach at most 99, which the cap to 32
  // then refuses.
  if (text.empty() || text.size() > 2 || (text.size() == 2 && text[0] == '0')) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > 32) return std::nullopt;
  return value;
}

// The narrowest prefix whose block holds at most `most` addresses.
int LeastPrefix(std::uint64_t most) {
  int prefix = 32;
  while (prefix > 0 && (std::uint64_t{1} << (33 - prefix)) <= most) --prefix;
  return prefix;
}

std::optional<AddressSpan> Block(std::string_view word, const SpanRule& rule, std::string& problem) {
  const std::size_t slash = word.find('/');
  const std::string_view base_text = word.substr(0, slash);
  const std::string_view prefix_text = word.substr(slash + 1);
  std::string address_problem;
  const std::optional<std::uint32_t> base = ParseAddress(base_text, rule.address, address_problem);
  const int least = LeastPrefix(rule.most);
  const std::optional<int> prefix = PrefixLength(prefix_text);
  // Only the first problem found is said: a bad address, then a bad prefix, then a prefix wider
  // than the limit allows.
  if (!base) {
    problem = Echo(word) + ": " + address_problem;
  } else if (!prefix) {
    problem = Echo(word) + ": the prefix " + Echo(prefix_text) + " is not a number from " + std::to_string(least) +
              " to 32";
  } else if (*prefix < least) {
    problem = Echo(word) + ": /" + std::to_string(*prefix) + " is wider than /" + std::to_string(least) +
              ", more than the limit of " + std::to_string(rule.most) + " addresses";
  }
  if (!problem.empty()) return std::nullopt;
  const std::uint64_t size = std::uint64_t{1} << (32 - *prefix);
  const auto network = static_cast<std::uint32_t>(*base & ~(size - 1));
  // A block written from an address inside it is most likely a slip: say
  // which block was meant rather than guess.
  if (network != *base) {
    problem = Echo(word) + " does not start its block; the /" + std::to_string(*prefix) + " holding it is " +
              FormatIpv4(network) + "/" + std::to_string(*prefix);
    return std::nullopt;
  }
  if (size <= 2 || rule.blocks == SpanRule::Blocks::Whole) return AddressSpan{network, size};
  return AddressSpan{network + 1, size - 2};
}

std::optional<AddressSpan> Range(std::string_view word, std::size_t dash, const SpanRule& rule,
                                 std::string& problem) {
  std::string part_problem;
  // The last address is parsed only when the first is good, so part_problem speaks of the part
  // that failed; a second '-' lands in the last part and makes it no address.
  const std::optional<std::uint32_t> first = ParseAddress(word.substr(0, dash), rule.address, part_problem);
  const std::optional<std::uint32_t> last =
      first ? ParseAddress(word.substr(dash + 1), rule.address, part_problem) : std::nullopt;
  if (!first || !last) {
    problem = Echo(word) + ": " + part_problem;
    return std::nullopt;
  }
  if (*last < *first) {
    problem = Echo(word) + " ends before it starts";
    return std::nullopt;
  }
  const std::uint64_t count = std::uint64_t{*last} - *first + 1;
  if (count > rule.most) {
    problem = Echo(word) + " covers " + std::to_string(count) + " addresses, more than the limit of " +
              std::to_string(rule.most);
    return std::nullopt;
  }
  return AddressSpan{*first, count};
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
  // Each byte widens to one UTF-16 unit; a byte from 0x80 up never becomes a digit, so non-ASCII
  // text fails.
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
    // The first three parts must end at a dot and the last must not: "1.2.3" fails at its third
    // part, "1.2.3.4.5" because "4.5" still holds a dot.
    if (last != (dot == std::u16string_view::npos)) return std::nullopt;
    std::optional<std::uint8_t> part = ParsePart(text.substr(0, dot));
    if (!part) return std::nullopt;
    octets[i] = *part;
    text = last ? std::u16string_view{} : text.substr(dot + 1);
  }
  return octets;
}

std::optional<std::uint32_t> ParseAddress(std::string_view word, AddressRule rule, std::string& problem) {
  const std::optional<Ipv4Octets> octets = ParseDottedIpv4(word);
  if (!octets) {
    problem = Echo(word) + " is not a dotted IPv4 address (a.b.c.d)";
    return std::nullopt;
  }
  if (rule == AddressRule::SingleHost && !IsSingleHost(*octets)) {
    problem = Echo(word) + " is not the address of one host (0.x.x.x, and 224.0.0.0 and above, are not)";
    return std::nullopt;
  }
  return Ipv4Number(*octets);
}

std::optional<AddressSpan> ParseAddressSpan(std::string_view word, const SpanRule& rule, std::string& problem) {
  if (word.find('/') != std::string_view::npos) return Block(word, rule, problem);
  if (const std::size_t dash = word.find('-'); dash != std::string_view::npos) return Range(word, dash, rule, problem);
  const std::optional<std::uint32_t> address = ParseAddress(word, rule.address, problem);
  if (!address) return std::nullopt;
  return AddressSpan{*address, 1};
}

}  // namespace zv::text
