/*
 * Parses the skin's text format into SkinSettings, starting from the struct's defaults.
 * ParseSkinData splits the text at line feeds, trims each line, skips blanks and comments, and
 * tracks the current [section]. It hands each key = value pair to Assign, which finds the key
 * among the colour fields or the two shape keys and parses the value. A refused line throws at
 * once, so a result is returned only when every line is accepted.
 */
#include "skin_data.h"

#include <charconv>
#include <stdexcept>

namespace zv::tk {
namespace {

// Also strips carriage returns, so CRLF text parses like LF text; an all-blank line gives an empty
// view.
std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Takes exactly '#' and six hex digits in either case; for example, #F2F4F7 gives rgb 0xF2F4F7 and
// RGB(0xF2, 0xF4, 0xF7).
bool ParseColour(std::string_view value, COLORREF& colour) {
  if (value.size() != 7 || value[0] != '#') return false;
  unsigned rgb = 0;
  const auto [end, error] = std::from_chars(value.data() + 1, value.data() + 7, rgb, 16);
  if (error != std::errc() || end != value.data() + 7) return false;
  colour = RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
  return true;
}

bool ParseSize(std::string_view value, int& size) {
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), size);
  // Accepts a whole number from 0 to 64; a sign other than '-', spaces or trailing text fail.
  return error == std::errc() && end == value.data() + value.size() && size >= 0 && size <= 64;
}

bool Assign(SkinSettings& skin, std::string_view section, std::string_view key,
            std::string_view value) {
  struct ColourKey {
    std::string_view name;
    COLORREF SkinSettings::*field;
  };
  static constexpr ColourKey kColours[] = {
      {"face", &SkinSettings::face},           {"panel", &SkinSettings::panel},
      {"text", &SkinSettings::text},           {"border", &SkinSettings::border},
      {"focus", &SkinSettings::focus},         {"button", &SkinSettings::button},
      {"button.hot", &SkinSettings::buttonHot}, {"button.down", &SkinSettings::buttonDown},
      {"mark", &SkinSettings::mark},           {"disabled", &SkinSettings::disabledText},
  };
  // Keys in any other section, including keys before the first header, where the section is empty,
  // are refused.
  if (section == "colours") {
    for (const ColourKey& entry : kColours) {
      if (entry.name == key) return ParseColour(value, skin.*entry.field);
    }
    return false;
  }
  if (section == "shape") {
    if (key == "corner") return ParseSize(value, skin.corner);
    if (key == "border") return ParseSize(value, skin.borderWidth);
    return false;
  }
  return false;
}

}  // namespace

SkinSettings ParseSkinData(std::string_view data) {
  SkinSettings skin;
  std::string section;
  int lineNumber = 0;
  while (!data.empty()) {
    const auto end = data.find('\n');
    const std::string_view line = Trim(data.substr(0, end));
    data = end == std::string_view::npos ? std::string_view() : data.substr(end + 1);
    ++lineNumber;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    // Reports the 1-based line number, with blank and comment lines counted, together with the
    // trimmed line.
    const auto fail = [&] {
      throw std::invalid_argument("Skin data line " + std::to_string(lineNumber) + ": " +
                                  std::string(line));
    };
    if (line.front() == '[') {
      if (line.back() != ']') fail();
      // The name is trimmed, so "[ colours ]" selects colours. An unknown section is accepted here
      // and refused only when a key follows it.
      section = std::string(Trim(line.substr(1, line.size() - 2)));
      continue;
    }
    // Splits at the first equals sign, so a value may itself contain one.
    const auto equals = line.find('=');
    if (equals == std::string_view::npos ||
        !Assign(skin, section, Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)))) {
      fail();
    }
  }
  return skin;
}

}  // namespace zv::tk
