/*
 * Checks number words in three steps. IsPlainNumber screens the form, std::from_chars converts,
 * and Bounded compares the value with the limits. Each failure writes a sentence into problem and
 * returns nullopt. Whole-number bounds appear in messages as std::to_string gives them, and
 * decimal bounds as ShownBound trims them.
 */
#include "number.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "text/shown_text.h"

namespace zv::cli {
namespace {

// The word as a message repeats it: cleaned (it may come from a file), and
// quoted when empty, which would vanish otherwise.
std::string Shown(std::string_view word) { return word.empty() ? std::string("\"\"") : ShownText(word); }

// Prints the bound with six decimals, then strips trailing zeros and a bare point: 2.5 gives
// "2.500000" and then "2.5", and 3 gives "3".
std::string ShownBound(double bound) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", bound);
  std::string shown = text;
  shown.erase(shown.find_last_not_of('0') + 1);
  if (shown.back() == '.') shown.pop_back();
  return shown;
}

// "-"? digits, with at most `points` decimal points, and a digit somewhere.
bool IsPlainNumber(std::string_view word, int points) {
  // Only one leading '-' is removed, so "--1" fails on its second '-'. A lone "-" or "." fails
  // because it has no digit.
  const std::string_view digits = word.starts_with('-') ? word.substr(1) : word;
  return std::any_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         digits.find_first_not_of("0123456789.") == std::string_view::npos &&
         std::count(digits.begin(), digits.end(), '.') <= points;
}

template <typename Number>
std::optional<Number> Bounded(std::string_view word, Number value, Number least, Number greatest,
                              const std::string& least_text, const std::string& greatest_text,
                              std::string& problem) {
  // Serves both number types. The limit texts arrive ready-made, so each caller chooses how its
  // bounds are shown.
  if (value < least) {
    problem = Shown(word) + " is below the least value, " + least_text;
    return std::nullopt;
  }
  if (value > greatest) {
    problem = Shown(word) + " is above the greatest value, " + greatest_text;
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<long long> WholeNumber(std::string_view word, long long least, long long greatest,
                                     std::string& problem) {
  if (!IsPlainNumber(word, 0)) {
    problem = Shown(word) + " is not a whole number";
    return std::nullopt;
  }
  long long value = 0;
  // Once IsPlainNumber has passed, from_chars can only fail here by overflowing, so the sign tells
  // which bound was passed: "99999999999999999999" reports the greatest value, and its negative
  // reports the least.
  if (std::from_chars(word.data(), word.data() + word.size(), value).ec == std::errc::result_out_of_range) {
    const bool negative = word.starts_with('-');
    problem = Shown(word) + (negative ? " is below the least value, " + std::to_string(least)
                                            : " is above the greatest value, " + std::to_string(greatest));
    return std::nullopt;
  }
  return Bounded(word, value, least, greatest, std::to_string(least), std::to_string(greatest), problem);
}

std::optional<double> DecimalNumber(std::string_view word, double least, double greatest, std::string& problem) {
  if (!IsPlainNumber(word, 1)) {
    problem = Shown(word) + " is not a number";
    return std::nullopt;
  }
  double value = 0;
  std::from_chars(word.data(), word.data() + word.size(), value);  // digits alone: always a value, or infinity
  return Bounded(word, value, least, greatest, ShownBound(least), ShownBound(greatest), problem);
}

}  // namespace zv::cli
