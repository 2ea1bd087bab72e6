#include <gtest/gtest.h>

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
  for (const std::u16string& text : bad)
    EXPECT_FALSE(ParseIpv4Literal(text).has_value())
        << text::Utf16ToUtf8(text);
}

}  // namespace
}  // namespace zv::text
