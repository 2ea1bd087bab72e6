/*
 * Checks ShownText, which readies text for the screen. Each control, line or paragraph separator,
 * bidi control, zero-width or tag character becomes one hidden mark, an unpaired surrogate becomes
 * U+FFFD, and everything else passes unchanged. Output stops after kShownTextLimit code points and
 * says how many more were left out. The UTF-16 overload is the reference, and the UTF-8 overload
 * must match it for the same bytes, invalid ones included.
 */
#include "text/shown_text.h"

#include <gtest/gtest.h>

#include "text/utf.h"

namespace zv {
namespace {

// The mark as a one-unit UTF-16 string, so cases can concatenate it.
const std::u16string kMark(1, static_cast<char16_t>(kHiddenMark));

std::u16string Repeat(std::u16string_view piece, std::size_t times) {
  std::u16string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ShownText, MarksWhatCouldForgeHideOrReorderAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::u16string text;
    std::u16string shown;
  };
  const std::u16string m = kMark;
  // CR LF gives two marks, one per character. ESC is marked but the rest of its sequence stays as
  // visible text, as "]0;x" shows.
  const Case cases[] = {
      {"plain text", u"Zelvora ZV-410 1.2.3", u"Zelvora ZV-410 1.2.3"},
      {"empty", u"", u""},
      {"CR LF forging a line", u"1\r\nUpdate Zelvora Firmware Success.",
       u"1" + m + m + u"Update Zelvora Firmware Success."},
      {"lone LF and lone CR", u"a\nb\rc", u"a" + m + u"b" + m + u"c"},
      {"NUL at start, middle and end", std::u16string(u"\0a\0b\0", 5), m + u"a" + m + u"b" + m},
      {"TAB, BEL, BS, ESC sequence", u"\t\a\b\x1B]0;x\a", m + m + m + m + u"]0;x" + m},
      {"DEL and C1 CSI", u"\x7F\x9B" u"2J", m + m + u"2J"},
      {"NEL, line and paragraph separators", u"a\x85" u"b\u2028c\u2029d",
       u"a" + m + u"b" + m + u"c" + m + u"d"},
      {"right-to-left override", u"1\u202E0", u"1" + m + u"0"},
      {"embeddings and pop", u"\u202A\u202B\u202C\u202D", m + m + m + m},
      {"isolates", u"\u2066\u2067\u2068\u2069", m + m + m + m},
      {"direction marks", u"\u200E\u200F\u061C", m + m + m},
      {"zero-width characters", u"W\u200BI\u200CF\u200DI\u2060", u"W" + m + u"I" + m + u"F" + m + u"I" + m},
      {"byte-order mark and soft hyphen", u"\uFEFF1\u00AD", m + u"1" + m},
      {"tag characters hiding ASCII", u"1\U000E0041\U000E007F", u"1" + m + m},
      {"letters, currency, emoji, no-break space kept", u"\u0101\u20AC\U0001F600\u00A0\u05D0",
       u"\u0101\u20AC\U0001F600\u00A0\u05D0"},
      {"replacement character kept", u"\uFFFD", u"\uFFFD"},
      {"unpaired surrogates shown as replacement", std::u16string{u'a', 0xD800, u'b', 0xDC00},
       u"a\uFFFD" u"b\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShownText(c.text), c.shown) << c.name;
}

TEST(ShownText, ShowsAtMostTheLimitInCodePointsThenHowManyMore) {
  struct Case {
    const char* name;
    std::u16string text;
    std::u16string shown;
  };
  const std::u16string emoji = u"\U0001F600";
  // These counts fix kShownTextLimit at 256: 65536 - 256 = 65280 more. 300 emoji leave 300 - 256 =
  // 44, each surrogate pair counting as one code point.
  const Case cases[] = {
      {"exactly the limit", Repeat(u"a", kShownTextLimit), Repeat(u"a", kShownTextLimit)},
      {"one more", Repeat(u"a", kShownTextLimit + 1), Repeat(u"a", kShownTextLimit) + u"\u2026 (1 more)"},
      {"64 KiB", Repeat(u"a", 65536), Repeat(u"a", kShownTextLimit) + u"\u2026 (65280 more)"},
      {"pairs count as one", Repeat(emoji, 300), Repeat(emoji, kShownTextLimit) + u"\u2026 (44 more)"},
      {"marks past the limit counted", Repeat(u"\n", kShownTextLimit + 2),
       Repeat(kMark, kShownTextLimit) + u"\u2026 (2 more)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShownText(c.text), c.shown) << c.name;
}

// The tools clean UTF-8 straight from the wire, the window the SDK's UTF-16
// of the same bytes: both must show the same.
TEST(ShownText, Utf8ShowsWhatTheWindowShowsForTheSameBytes) {
  struct Case {
    const char* name;
    std::string utf8;
  };
  std::string straddling;  // four-byte sequences across every piece boundary
  // Repeats an 'a' and then two emoji, 9 bytes a group, so four-byte sequences start at shifting
  // offsets through 9000 bytes.
  for (int i = 0; i < 3000; ++i) straddling += i % 3 ? "\xF0\x9F\x98\x80" : "a";
  std::string continuation_run = "x" + std::string(5000, '\x80');
  std::string cut_sequences;
  // Each group is a three-byte sequence cut after two bytes and a four-byte one cut after three.
  for (int i = 0; i < 2000; ++i) cut_sequences += "\xE2\x82" "\xF0\x9F\x98";
  const Case cases[] = {
      {"ASCII", "WIFI"},
      {"controls", "1\r\n\x1B[2J\x7F\xC2\x85\xC2\x9B"},
      {"bidi and zero width", "\xE2\x80\xAE" "1\xE2\x80\x8B\xEF\xBB\xBF"},
      {"invalid bytes", "ok\xFF\xC0\xAF\xED\xA0\x80\xE2\x82"},
      {"NUL kept in place", std::string("a\0b", 3)},
      {"long valid text straddling pieces", straddling},
      {"long run of continuation bytes", continuation_run},
      {"many truncated sequences", cut_sequences},
  };
  for (const Case& c : cases) {
    // Builds the expected UTF-8 by decoding to UTF-16, cleaning there, and encoding back.
    const std::string expected = text::Utf16ToUtf8(ShownText(text::Utf8ToUtf16(c.utf8)));
    EXPECT_EQ(ShownText(c.utf8), expected) << c.name;
  }
  // One direct check: the invalid 0xFF becomes U+FFFD, and the line feed becomes the mark, shown
  // as '^'.
  EXPECT_EQ(ShownText(std::string("\xFF\n", 2)), "\xEF\xBF\xBD^");
}

TEST(ShownText, OutputIsBoundedWhateverTheInput) {
  const std::string megabyte(1 << 20, '\n');
  const std::string shown = ShownText(megabyte);
  // A mebibyte of line feeds gives 256 marks and then 1048576 - 256 = 1048320 more, so the output
  // does not grow with the input.
  EXPECT_EQ(shown, std::string(kShownTextLimit, kHiddenMark) + "\xE2\x80\xA6 (1048320 more)");
}

}  // namespace
}  // namespace zv
