/*
 * Parses ADDR[:PORT] words. SplitPort cuts an optional port off the end of a word,
 * ParseAddressAndPort passes what remains to text::ParseAddress, and IsLoopbackAddress tests a
 * dotted address with the text/ipv4 helpers.
 */
#include "address.h"

#include "text/input_file.h"

namespace zv::cli {

std::optional<std::uint16_t> SplitPort(std::string_view& word, std::uint16_t default_port,
                                       std::uint16_t least_port, std::string& problem) {
  // The last colon is taken, so only the text after it is the port. With no colon, the default
  // port is returned and word is left unchanged.
  const std::size_t colon = word.rfind(':');
  if (colon == std::string_view::npos) return default_port;
  const std::string_view port = word.substr(colon + 1);
  word = word.substr(0, colon);
  unsigned value = 0;
  // Allowing at most five digits keeps value from overflowing before the range check. For example,
  // "80" gives 80, "99999" is read and then rejected as above 65535, and "123456" fails as not
  // digits.
  const bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string_view::npos;
  for (char c : digits ? port : std::string_view()) value = value * 10 + static_cast<unsigned>(c - '0');
  if (!digits || value < least_port || value > 65535) {
    // Repeated cleaned, never obeyed: the word may come from a file line.
    problem = text::Echo(port) + " is not a port from " + std::to_string(least_port) + " to 65535";
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<AddressAndPort> ParseAddressAndPort(std::string_view word, AddressRule rule,
                                                  std::uint16_t default_port, std::uint16_t least_port,
                                                  std::string& problem) {
  // The port must be split off first, because SplitPort shortens word to its address part before
  // ParseAddress reads it.
  const std::optional<std::uint16_t> port = SplitPort(word, default_port, least_port, problem);
  if (!port) return std::nullopt;
  const std::optional<std::uint32_t> address = ParseAddress(word, rule, problem);
  if (!address) return std::nullopt;
  return AddressAndPort{*address, *port};
}

bool IsLoopbackAddress(std::string_view dotted) {
  const std::optional<text::Ipv4Octets> octets = text::ParseDottedIpv4(dotted);
  return octets && text::IsLoopback(*octets);
}

}  // namespace zv::cli
