// The address words of the command lines: ADDR[:PORT], and the spans of
// addresses a word may name (one address, a range FIRST-LAST, a block
// a.b.c.d/N), all in the one dotted-IPv4 form (text/ipv4.h). Each failure is
// a sentence naming the word.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/ipv4.h"

namespace zv::cli {

enum class AddressRule {
  AnyAddress,  // any dotted address: a listener may name 0.0.0.0
  SingleHost,  // one host to connect to (text::ParseIpv4Literal's rule)
};

// The address (host byte order), or nullopt with the problem said.
std::optional<std::uint32_t> ParseAddress(std::string_view word, AddressRule rule, std::string& problem);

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

struct AddressSpan {
  std::uint32_t first = 0;
  std::uint64_t count = 0;
};

// "a.b.c.d", "FIRST-LAST" (both included) or "a.b.c.d/N" covering at most
// `most` addresses (a power of two; the narrowest prefix follows from it).
// A block of more than two addresses leaves out its first and last (its
// network and broadcast addresses are no host's).
std::optional<AddressSpan> ParseAddressSpan(std::string_view word, AddressRule rule, std::uint64_t most,
                                            std::string& problem);

// 127.0.0.0/8: the addresses this machine alone can reach.
bool IsLoopbackAddress(std::string_view dotted);

}  // namespace zv::cli
