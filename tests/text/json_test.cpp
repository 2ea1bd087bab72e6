// JSON strings both ways: what the writer escapes, and how the reader takes
// \u escapes, surrogate pairs and lone surrogates.
#include <gtest/gtest.h>

#include <string>

#include "text/json.h"

namespace zv::text {
namespace {

TEST(JsonString, EscapesWhatAConsoleWouldActOnAndKeepsTheRest) {
  struct Case {
    const char* utf8;
    const char* json;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\x1B[2J\n", "\"\\u001b[2J\\u000a\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},                        // kept as UTF-8, not \u00c3\u00a9
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},              // an emoji is shown as itself
      {"\xF3\xA0\x81\x81", "\"\\udb40\\udc41\""},                // a hidden tag character: a surrogate pair
      {"\xE2\x80\xAE", "\"\\u202e\""},                           // right-to-left override
      {"a\xC3(", "\"a\xEF\xBF\xBD(\""},                          // a bad sequence: one U+FFFD
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.utf8), c.json) << c.utf8;
}

TEST(JsonReader, EscapesAndSurrogates) {
  struct Case {
    const char* json;
    const char* utf8;
  };
  const Case cases[] = {
      {R"("\u0041\n\t\"\\\/")", "A\n\t\"\\/"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},                 // a pair is one code point
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83d")", "\xEF\xBF\xBD"},                           // lone high surrogate
      {R"("\ud83dx")", "\xEF\xBF\xBDx"},
      {R"("\ud83d\u0041")", "\xEF\xBF\xBD" "A"},                 // the next escape is read on its own
      {R"("\ude00\ud83d")", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // low before high: two lone ones
      {R"("\udb40\udc41")", "\xF3\xA0\x81\x81"},                 // what the writer writes, read back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const JsonValue value = ParseJson(c.json);
    ASSERT_EQ(value.type, JsonValue::Type::String);
    EXPECT_EQ(value.text, c.utf8);
  }
  for (const char* bad : {R"("\u12")", R"("\ud83d\u12")", R"("\x41")", "\"open"}) {
    EXPECT_THROW(ParseJson(bad), JsonError) << bad;
  }
}

}  // namespace
}  // namespace zv::text
