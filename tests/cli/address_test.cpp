// The address words: ADDR[:PORT], and the spans a word names (an address, a
// range, a block), each with the sentence a person reads when it is wrong.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cli/address.h"

namespace zv::cli {
namespace {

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
    ASSERT_EQ(parsed.has_value(), c.port.has_value()) << problem;
    if (parsed) {
      EXPECT_EQ(parsed->address, A("127.0.0.1"));
      EXPECT_EQ(parsed->port, *c.port);
    }
    EXPECT_EQ(problem, c.problem);
  }
}

TEST(AddressSpan, AnAddressARangeOrABlockWithinTheLimit) {
  struct Case {
    const char* word;
    AddressRule rule;
    const char* first;  // nullptr: refused
    std::uint64_t count;
    const char* problem;  // found in the sentence
  };
  const AddressRule any = AddressRule::AnyAddress, host = AddressRule::SingleHost;
  const Case cases[] = {
      {"10.0.0.7", host, "10.0.0.7", 1, ""},
      {"10.0.0.1-10.0.0.60", host, "10.0.0.1", 60, ""},
      {"10.1.0.0-10.1.255.255", host, "10.1.0.0", 65536, ""},
      {"10.0.0.0/24", host, "10.0.0.1", 254, ""},  // less the network and broadcast addresses
      {"10.0.0.4/31", host, "10.0.0.4", 2, ""},
      {"10.0.0.4/32", host, "10.0.0.4", 1, ""},
      {"10.0.0.0/16", host, "10.0.0.1", 65534, ""},
      {"0.0.0.0", any, "0.0.0.0", 1, ""},
      {"0.0.0.0", host, nullptr, 0, "\"0.0.0.0\" is not the address of one host"},
      {"224.0.0.1", host, nullptr, 0, "is not the address of one host"},
      {"10.0.0.9-10.0.0.1", host, nullptr, 0, "\"10.0.0.9-10.0.0.1\" ends before it starts"},
      {"10.0.0.0-10.1.0.0", host, nullptr, 0, "covers 65537 addresses, more than the limit of 65536"},
      {"terminal-7", host, nullptr, 0, "\"terminal\" is not a dotted IPv4 address"},
      {"10.0.0.1-", host, nullptr, 0, "\"\" is not a dotted IPv4 address"},
      {"10.0.0.0/15", host, nullptr, 0, "/15 is wider than /16, more than the limit of 65536 addresses"},
      {"10.0.0.0/33", host, nullptr, 0, "the prefix \"33\" is not a number from 16 to 32"},
      {"10.0.0.0/024", host, nullptr, 0, "the prefix \"024\" is not a number from 16 to 32"},
      {"10.0.0.0/", host, nullptr, 0, "the prefix \"\" is not a number"},
      {"10.0.0.5/24", host, nullptr, 0, "does not start its block; the /24 holding it is 10.0.0.0/24"},
      {"10.0.0.x/24", host, nullptr, 0, "\"10.0.0.x\" is not a dotted IPv4 address"},
      {"10.0.0.\x1B[2J", host, nullptr, 0, "\"10.0.0.^[2J\" is not a dotted"},  // shown, never obeyed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    std::string problem;
    const std::optional<AddressSpan> span = ParseAddressSpan(c.word, c.rule, 65536, problem);
    ASSERT_EQ(span.has_value(), c.first != nullptr) << problem;
    if (span) {
      EXPECT_EQ(span->first, A(c.first));
      EXPECT_EQ(span->count, c.count);
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }
}

TEST(Loopback, OnlyTheDottedAddressesOf127Slash8) {
  for (const char* yes : {"127.0.0.1", "127.255.255.254", "127.0.0.0"}) EXPECT_TRUE(IsLoopbackAddress(yes)) << yes;
  for (const char* no : {"128.0.0.1", "10.127.0.1", "127.1", "127.0.0.1:80", "0127.0.0.1", "", "localhost"})
    EXPECT_FALSE(IsLoopbackAddress(no)) << no;
}

}  // namespace
}  // namespace zv::cli
