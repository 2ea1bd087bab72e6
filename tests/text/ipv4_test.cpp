/*
 * Checks two IPv4 parsers. ParseIpv4Literal accepts only strict dotted-decimal text that names a
 * unicast host. ParseAddressSpan turns one word into a first address and a count under a SpanRule.
 * The literal cases pair text with its four octets or expect an empty result. The span cases run
 * each word under one of three rules and compare the first address and count, or look for an
 * expected fragment in the problem sentence.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "text/utf.h"
#include "text/ipv4.h"

namespace zv::text {
namespace {

TEST(Ipv4Literal, AcceptsDottedDecimal) {
  const std::pair<std::u16string, Ipv4Octets> good[] = {
      {u"127.0.0.1", {127, 0, 0, 1}},
      {u"192.168.7.42", {192, 168, 7, 42}},
      {u"10.0.0.0", {10, 0, 0, 0}},
      {u"1.255.255.255", {1, 255, 255, 255}},
      {u"223.1.2.3", {223, 1, 2, 3}},
  };
  for (const auto& [text, octets] : good) {
    // Every case here must parse, so a missing value stops the test before the dereference below.
    auto parsed = ParseIpv4Literal(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, octets);
  }
}

// Each of these is either not a dotted literal or one that other parsers
// would read as some other address than the text shows.
TEST(Ipv4Literal, RejectsEverythingElse) {
  const std::u16string bad[] = {
      u"", u"127.0.0", u"127.0.0.1.5", u"127.0.0.", u".127.0.0.1", u"127..0.1",
      u"127.1",             // shortened form, 127.0.0.1 to inet_aton
      u"2130706433",        // one number, 127.0.0.1 to inet_aton
      u"127.0.0.01",        // leading zero, octal to inet_aton
      u"0177.0.0.1",        // octal
      u"0x7f.0.0.1",        // hexadecimal
      u"127.0.0.256", u"127.0.0.1000", u"-1.0.0.1", u"+1.0.0.1",
      u" 127.0.0.1", u"127.0.0.1 ", u"127.0. 0.1", u"127.0.0.1\n",
      u"localhost", u"example.com", u"::1", u"127.0.0.1:4370",
      u"\uff11\uff12\uff17.0.0.1",  // full-width digits
      u"0.0.0.0",                   // "this host": no one to connect to
      u"0.1.2.3", u"224.0.0.1", u"239.255.255.250", u"240.0.0.1", u"255.255.255.255",
  };
  // Prints a failing text as UTF-8 so gtest can show it.
  for (const std::u16string& text : bad)
    EXPECT_FALSE(ParseIpv4Literal(text).has_value())
        << text::Utf16ToUtf8(text);
}

// Dereferences the parse result unchecked, so it may only be given valid dotted text from the case
// table; it gives the 32-bit number a span reports.
std::uint32_t A(const char* dotted) { return Ipv4Number(*ParseDottedIpv4(std::string_view(dotted))); }

TEST(AddressSpan, AnAddressARangeOrABlockWithinTheLimit) {
  struct Case {
    const char* word;
    SpanRule rule;
    const char* first;  // nullptr: refused
    std::uint64_t count;
    const char* problem;  // found in the sentence
  };
  // zvfleet's targets, zvterminal's --listen, key files.
  const SpanRule host{AddressRule::SingleHost, 65536, SpanRule::Blocks::Hosts};
  const SpanRule any{AddressRule::AnyAddress, 65536, SpanRule::Blocks::Hosts};
  // Whole blocks and a limit of 1 << 32, every address, so prefixes from /0 pass.
  const SpanRule keys{AddressRule::AnyAddress, std::uint64_t{1} << 32, SpanRule::Blocks::Whole};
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
      // A key file's block is all of it, of any size; its ranges have no limit.
      {"10.0.0.0/24", keys, "10.0.0.0", 256, ""},
      {"10.0.0.4/30", keys, "10.0.0.4", 4, ""},
      {"0.0.0.0/0", keys, "0.0.0.0", std::uint64_t{1} << 32, ""},
      {"0.0.0.0-255.255.255.255", keys, "0.0.0.0", std::uint64_t{1} << 32, ""},
      {"10.0.0.0/33", keys, nullptr, 0, "\"10.0.0.0/33\": the prefix \"33\" is not a number from 0 to 32"},
      {"10.0.0.1/24", keys, nullptr, 0, "does not start its block; the /24 holding it is 10.0.0.0/24"},
      {"10.0.0.9-10.0.0.1", keys, nullptr, 0, "ends before it starts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    std::string problem;
    // problem receives the sentence only when the word is refused.
    const std::optional<AddressSpan> span = ParseAddressSpan(c.word, c.rule, problem);
    // A null first marks a case that must be refused.
    ASSERT_EQ(span.has_value(), c.first != nullptr) << problem;
    if (span) {
      EXPECT_EQ(span->first, A(c.first));
      EXPECT_EQ(span->count, c.count);
      // A success must leave problem empty.
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }
}

}  // namespace
}  // namespace zv::text
