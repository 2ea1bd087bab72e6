// The little JSON zvfleet needs: strings written so that a report shows
// nothing a terminal could hide in it, and a reader for earlier reports
// (--retry) and for the tests that check what was written.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zv::text {

// A JSON string literal holding exactly `utf8`. Every character a console or
// an editor would act on or hide (controls, line separators, bidirectional
// and zero-width characters: what zv::ShownText marks) is \u-escaped, so the
// file keeps the terminal's text exactly and `cat report.json` is still safe.
std::string JsonString(std::string_view utf8);

struct JsonValue {
  enum class Type { Null, Boolean, Number, String, Array, Object };
  Type type = Type::Null;
  std::string text;  // String: the value; Number: as written; Boolean: "true" or "false"
  // Array: the values. Object: the members' values, keys[i] naming
  // items[i], in order (two vectors: a pair would need JsonValue complete).
  std::vector<JsonValue> items;
  std::vector<std::string> keys;
  std::size_t at = 0;  // the byte of the text the value begins at, for messages naming its line

  // The member named `key`, or nullptr (also when this is no object).
  const JsonValue* Find(std::string_view key) const;
};

// Names the byte offset of what is wrong.
struct JsonError : std::runtime_error {
  JsonError(const std::string& what, std::size_t byte) : std::runtime_error(what), offset(byte) {}
  std::size_t offset;
};

// Throws JsonError on anything that is not one well-formed JSON value
// (surrounding blanks allowed), an object with a key given twice among them.
JsonValue ParseJson(std::string_view text);

// "a number", "a text", ...: a value's type as messages name it.
const char* JsonTypeName(JsonValue::Type type);

}  // namespace zv::text
