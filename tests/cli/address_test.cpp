// The address words: ADDR[:PORT] and loopback, each with the sentence a
// person reads when it is wrong (spans: tests/text/ipv4_test.cpp).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cli/address.h"

namespace zv::cli {
namespace {

// Checks ParseAddressAndPort and IsLoopbackAddress against tables of words. Each port row gives a
// word and the least port allowed, then either the port that results or the exact problem
// sentence. A turns a dotted address into the number a parsed result holds, so addresses are
// compared as numbers rather than as text. The rows cover the default 4370 when no port is given,
// the bounds 1 and 65535, and a least port of 0 that lets ":0" through. Words are refused for an
// empty, named or signed port, or for an address that is not strict dotted IPv4.
std::uint32_t A(const char* dotted) { return text::Ipv4Number(*text::ParseDottedIpv4(std::string_view(dotted))); }

TEST(AddressAndPort, TheDefaultPortUnlessOneIsGivenWithinItsBounds) {
  struct Case {
    const char* word;
    std::uint16_t least_port;
    std::optional<std::uint16_t> port;  // nullopt: refused
    const char* problem;
  };
  const Case cases[] = {
      {"127.0.0.1", 1, 4370, ""},
      {"127.0.0.1:5000", 1, 5000, ""},
      {"127.0.0.1:65535", 1, 65535, ""},
      {"127.0.0.1:0", 0, 0, ""},
      {"127.0.0.1:0", 1, std::nullopt, "\"0\" is not a port from 1 to 65535"},
      {"127.0.0.1:65536", 1, std::nullopt, "\"65536\" is not a port from 1 to 65535"},
      {"127.0.0.1:", 1, std::nullopt, "\"\" is not a port from 1 to 65535"},
      {"127.0.0.1:http", 1, std::nullopt, "\"http\" is not a port from 1 to 65535"},
      {"127.0.0.1:+80", 1, std::nullopt, "\"+80\" is not a port from 1 to 65535"},
      {"localhost:80", 1, std::nullopt, "\"localhost\" is not a dotted IPv4 address (a.b.c.d)"},
      {"010.0.0.1", 1, std::nullopt, "\"010.0.0.1\" is not a dotted IPv4 address (a.b.c.d)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    std::string problem;
    const std::optional<AddressAndPort> parsed =
        ParseAddressAndPort(c.word, AddressRule::AnyAddress, 4370, c.least_port, problem);
    // Asserted rather than expected: a row whose acceptance differs stops here, before parsed is
    // dereferenced below.
    ASSERT_EQ(parsed.has_value(), c.port.has_value()) << problem;
    if (parsed) {
      EXPECT_EQ(parsed->address, A("127.0.0.1"));
      EXPECT_EQ(parsed->port, *c.port);
    }
    EXPECT_EQ(problem, c.problem);
  }
}

TEST(Loopback, OnlyTheDottedAddressesOf127Slash8) {
  for (const char* yes : {"127.0.0.1", "127.255.255.254", "127.0.0.0"}) EXPECT_TRUE(IsLoopbackAddress(yes)) << yes;
  for (const char* no : {"128.0.0.1", "10.127.0.1", "127.1", "127.0.0.1:80", "0127.0.0.1", "", "localhost"})
    EXPECT_FALSE(IsLoopbackAddress(no)) << no;
}

}  // namespace
}  // namespace zv::cli
