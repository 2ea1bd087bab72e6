// What a JUnit report may hold of a case's texts: the UTF-8 a terminal sent
// kept as it is, and only what XML or a console cannot take escaped.
#include "conform/report.h"

#include <gtest/gtest.h>

#include <string>

namespace zv::conform {
namespace {

struct XmlCase {
  const char* name;
  std::string text;
  std::string escaped;
};

TEST(JunitText, KeepsUtf8AndEscapesOnlyWhatXmlOrAConsoleCannotTake) {
  const XmlCase cases[] = {
      {"markup", "<a href=\"x\">&'", "&lt;a href=&quot;x&quot;&gt;&amp;&apos;"},
      {"two-byte character", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"four-byte character", "\xf0\x9f\x94\x91", "\xf0\x9f\x94\x91"},
      {"a real replacement character", "\xef\xbf\xbd", "\xef\xbf\xbd"},
      {"line end and tab", "a\nb\tc", "a\nb\tc"},
      {"C0 and DEL", std::string("\x1b[2J\x07\x7f") + '\0', "\\x1b[2J\\x07\\x7f\\x00"},
      {"C1 as UTF-8", "\xc2\x9b", "\\xc2\\x9b"},
      {"a lone continuation byte", "a\x80z", "a\\x80z"},
      {"a cut sequence", "\xe2\x82", "\\xe2\\x82"},
      {"an overlong form", "\xc0\xaf", "\\xc0\\xaf"},
      {"a noncharacter XML refuses", "\xef\xbf\xbf", "\\xef\\xbf\\xbf"},
  };
  for (const XmlCase& c : cases) EXPECT_EQ(XmlEscaped(c.text), c.escaped) << c.name;
}

}  // namespace
}  // namespace zv::conform
