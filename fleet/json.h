// The little JSON zvfleet needs: strings written so that a report shows
// nothing a terminal could hide in it, and a reader for earlier reports
// (--retry) and for the tests that check what was written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zv::fleet {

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

  // The member named `key`, or nullptr (also when this is no object).
  const JsonValue* Find(std::string_view key) const;
};

// Throws std::runtime_error naming the byte offset on anything that is not
// one well-formed JSON value (surrounding blanks allowed).
JsonValue ParseJson(std::string_view text);

}  // namespace zv::fleet
