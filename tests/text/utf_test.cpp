/*
 * Checks the UTF-8 and UTF-16 converters. Valid text converts exactly, and each invalid piece
 * becomes U+FFFD. A truncated sequence yields one replacement, while an overlong,
 * encoded-surrogate or out-of-range sequence yields one per byte. A round trip then checks sampled
 * scalar values both ways.
 */
#include "text/utf.h"

#include <gtest/gtest.h>

namespace zv::text {
namespace {

TEST(Utf8ToUtf16, DecodesValidTextAndReplacesWhatIsInvalid) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"empty", "", u""},
      {"ASCII", "WIFI=1", u"WIFI=1"},
      {"two bytes", "\xC3\xBC", u"\u00FC"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"four bytes, a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"NUL kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"lone continuation byte", "a\x80" "b", u"a\uFFFD" "b"},
      {"C0 and C1 never lead", "\xC0\xAF\xC1\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"overlong three-byte slash", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"overlong four-byte", "\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"F5 and up never lead", "\xF5\xFF", u"\uFFFD\uFFFD"},
      {"truncated at the end", "ok\xE2\x82", u"ok\uFFFD"},
      {"truncated before ASCII keeps the ASCII", "\xE2\x82" "A", u"\uFFFD" "A"},
      {"truncated four-byte then valid", "\xF0\x9F\x98\xC3\xBC", u"\uFFFD\u00FC"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.name;
}

TEST(Utf16ToUtf8, EncodesValidTextAndReplacesUnpairedSurrogates) {
  struct Case {
    const char* name;
    std::u16string utf16;
    std::string utf8;
  };
  const Case cases[] = {
      {"empty", u"", ""},
      {"ASCII", u"ZVWIFI", "ZVWIFI"},
      {"two bytes", u"\u00E9", "\xC3\xA9"},
      {"three bytes", u"\uFFFD", "\xEF\xBF\xBD"},
      {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"lone high surrogate at the end", u"a\xD83D", "a\xEF\xBF\xBD"},
      {"lone low surrogate", std::u16string{0xDE00, u'b'}, "\xEF\xBF\xBD" "b"},
      {"high then high then low", std::u16string{0xD83D, 0xD83D, 0xDE00},
       "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"swapped pair", std::u16string{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.name;
}

TEST(Utf, EveryScalarValueSurvivesBothWays) {
  // Tries every code point below 0x800, then every 61st, which keeps the run short while still
  // reaching three- and four-byte values.
  for (char32_t cp = 0; cp <= 0x10FFFF; cp += (cp < 0x800 ? 1 : 61)) {
    // Surrogate code points are not scalar values and cannot stand alone in valid UTF-16.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::u16string one;
    if (cp < 0x10000) {
      one = std::u16string(1, static_cast<char16_t>(cp));
    } else {
      // Splits cp - 0x10000 into high and low ten bits. For U+1F600 that is 0xF600, giving 0xD800
      // + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
      one = {static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)),
             static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF))};
    }
    // Encodes first and then decodes, reporting the failing code point as a number.
    ASSERT_EQ(Utf8ToUtf16(Utf16ToUtf8(one)), one) << static_cast<unsigned>(cp);
  }
}

}  // namespace
}  // namespace zv::text
