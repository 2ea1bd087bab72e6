// The address words of the command lines: ADDR[:PORT] in the one dotted-IPv4
// form, and the loopback check. Spans (an address, FIRST-LAST, a.b.c.d/N)
// are text::ParseAddressSpan's. Each failure is a sentence naming the word.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/ipv4.h"

namespace zv::cli {

using text::AddressRule;
using text::ParseAddress;

struct AddressAndPort {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
};

// "ADDR" (port default_port) or "ADDR:PORT", PORT from least_port to 65535.
std::optional<AddressAndPort> ParseAddressAndPort(std::string_view word, AddressRule rule,
                                                  std::uint16_t default_port, std::uint16_t least_port,
                                                  std::string& problem);

// The part before ":PORT" and the port, for words whose address part is
// more than one address (ranges); nullopt with the problem on a bad port.
std::optional<std::uint16_t> SplitPort(std::string_view& word, std::uint16_t default_port,
                                       std::uint16_t least_port, std::string& problem);

// 127.0.0.0/8: the addresses this machine alone can reach.
bool IsLoopbackAddress(std::string_view dotted);

}  // namespace zv::cli
