// zvfleet's report files read back the way a spreadsheet or a script would:
// a CSV reader by RFC 4180 and the tool's JSON reader (the one --retry
// uses), apart from the writers.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "text/json.h"

namespace zv::fleet {
using text::JsonValue;
using text::ParseJson;
}  // namespace zv::fleet

namespace zv::fleet::test {


// Each row a map from the header row's names to its cells.
std::vector<std::map<std::string, std::string>> ReadCsv(const std::string& text);

// Each terminal a map from key to its value as text (nullopt for null;
// true, false and numbers as written); `document` is the whole value.
struct JsonReport {
  JsonValue document;
  std::vector<std::map<std::string, std::optional<std::string>>> terminals;
};
// Throws std::runtime_error on anything that is not well-formed JSON.
JsonReport ReadJson(const std::string& text);

std::string ReadFile(const std::string& path);

}  // namespace zv::fleet::test
