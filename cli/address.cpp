#include "address.h"

#include "text/shown_text.h"

namespace zv::cli {
namespace {

// A word repeated in a message is shown, never obeyed: it may come from a
// file line as well as from the person typing.
std::string Quoted(std::string_view text) {
  std::string quoted(1, '"');  // appended: GCC 12 misjudges '"' + text (-Wrestrict)
  quoted += ShownText(text);
  quoted += '"';
  return quoted;
}

// A prefix as written in a block: one or two digits, no leading zero.
std::optional<int> PrefixLength(std::string_view text) {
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

std::optional<AddressSpan> Block(std::string_view word, AddressRule rule, std::uint64_t most,
                                 std::string& problem) {
  const std::size_t slash = word.find('/');
  const std::string_view base_text = word.substr(0, slash);
  const std::string_view prefix_text = word.substr(slash + 1);
  std::string address_problem;
  const std::optional<std::uint32_t> base = ParseAddress(base_text, rule, address_problem);
  const int least = LeastPrefix(most);
  const std::optional<int> prefix = PrefixLength(prefix_text);
  if (!base) {
    problem = Quoted(word) + ": " + address_problem;
  } else if (!prefix) {
    problem = Quoted(word) + ": the prefix " + Quoted(prefix_text) + " is not a number from " +
              std::to_string(least) + " to 32";
  } else if (*prefix < least) {
    problem = Quoted(word) + ": /" + std::to_string(*prefix) + " is wider than /" + std::to_string(least) +
              ", more than the limit of " + std::to_string(most) + " addresses";
  }
  if (!problem.empty()) return std::nullopt;
  const std::uint64_t size = std::uint64_t{1} << (32 - *prefix);
  const auto network = static_cast<std::uint32_t>(*base & ~(size - 1));
  // A block written from an address inside it is most likely a slip: say
  // which block was meant rather than guess.
  if (network != *base) {
    problem = Quoted(word) + " does not start its block; the /" + std::to_string(*prefix) + " holding it is " +
              text::FormatIpv4(network) + "/" + std::to_string(*prefix);
    return std::nullopt;
  }
  if (size <= 2) return AddressSpan{network, size};
  return AddressSpan{network + 1, size - 2};
}

}  // namespace

std::optional<std::uint32_t> ParseAddress(std::string_view word, AddressRule rule, std::string& problem) {
  const std::optional<text::Ipv4Octets> octets = text::ParseDottedIpv4(word);
  if (!octets) {
    problem = Quoted(word) + " is not a dotted IPv4 address (a.b.c.d)";
    return std::nullopt;
  }
  if (rule == AddressRule::SingleHost && !text::IsSingleHost(*octets)) {
    problem = Quoted(word) + " is not the address of one host (0.x.x.x, and 224.0.0.0 and above, are not)";
    return std::nullopt;
  }
  return text::Ipv4Number(*octets);
}

std::optional<std::uint16_t> SplitPort(std::string_view& word, std::uint16_t default_port,
                                       std::uint16_t least_port, std::string& problem) {
  const std::size_t colon = word.rfind(':');
  if (colon == std::string_view::npos) return default_port;
  const std::string_view port = word.substr(colon + 1);
  word = word.substr(0, colon);
  unsigned value = 0;
  const bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string_view::npos;
  for (char c : digits ? port : std::string_view()) value = value * 10 + static_cast<unsigned>(c - '0');
  if (!digits || value < least_port || value > 65535) {
    problem = Quoted(port) + " is not a port from " + std::to_string(least_port) + " to 65535";
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<AddressAndPort> ParseAddressAndPort(std::string_view word, AddressRule rule,
                                                  std::uint16_t default_port, std::uint16_t least_port,
                                                  std::string& problem) {
  const std::optional<std::uint16_t> port = SplitPort(word, default_port, least_port, problem);
  if (!port) return std::nullopt;
  const std::optional<std::uint32_t> address = ParseAddress(word, rule, problem);
  if (!address) return std::nullopt;
  return AddressAndPort{*address, *port};
}

std::optional<AddressSpan> ParseAddressSpan(std::string_view word, AddressRule rule, std::uint64_t most,
                                            std::string& problem) {
  if (word.find('/') != std::string_view::npos) return Block(word, rule, most, problem);
  const std::size_t dash = word.find('-');
  if (dash == std::string_view::npos) {
    const std::optional<std::uint32_t> address = ParseAddress(word, rule, problem);
    if (!address) return std::nullopt;
    return AddressSpan{*address, 1};
  }
  std::string part_problem;
  const std::optional<std::uint32_t> first = ParseAddress(word.substr(0, dash), rule, part_problem);
  const std::optional<std::uint32_t> last = first ? ParseAddress(word.substr(dash + 1), rule, part_problem)
                                                  : std::nullopt;
  if (!first || !last) {
    problem = Quoted(word) + ": " + part_problem;
    return std::nullopt;
  }
  if (*last < *first) {
    problem = Quoted(word) + " ends before it starts";
    return std::nullopt;
  }
  const std::uint64_t count = std::uint64_t{*last} - *first + 1;
  if (count > most) {
    problem = Quoted(word) + " covers " + std::to_string(count) + " addresses, more than the limit of " +
              std::to_string(most);
    return std::nullopt;
  }
  return AddressSpan{*first, count};
}

bool IsLoopbackAddress(std::string_view dotted) {
  const std::optional<text::Ipv4Octets> octets = text::ParseDottedIpv4(dotted);
  return octets && text::IsLoopback(*octets);
}

}  // namespace zv::cli
