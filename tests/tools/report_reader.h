// Readers for zvfleet's report files, written apart from the writers so a
// test reads the files back the way a spreadsheet or a script would.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zv::fleet::test {

// Each row a map from the header row's names to its cells.
std::vector<std::map<std::string, std::string>> ReadCsv(const std::string& text);

// JSON reduced to what the report holds: each terminal a map from key to
// its value as text (nullopt for null; true, false and numbers as written).
struct JsonReport {
  std::string command;
  std::vector<std::map<std::string, std::optional<std::string>>> terminals;
};
// Throws std::runtime_error on anything that is not well-formed JSON.
JsonReport ReadJson(const std::string& text);

std::string ReadFile(const std::string& path);

}  // namespace zv::fleet::test
