// Number words as every program reads them: one table per kind, each row a
// word, its bounds, and the value or the sentence a person reads.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cli/number.h"

namespace zv::cli {
namespace {

// Tests WholeNumber and DecimalNumber through row tables. Each call gets a word and its bounds and
// returns the value, or nullopt when refused. It also fills problem with the sentence a person
// reads, which must stay empty when the word is taken.
TEST(WholeNumber, TakesDigitsWithinTheBoundsAndSaysWhatIsWrongOtherwise) {
  struct Case {
    const char* word;
    long long least, greatest;
    std::optional<long long> value;
    const char* problem;
  };
  // A word far beyond long long is still judged against the bound it passes, above or below, and
  // not called a non-number. Leading zeros are taken ("007" is 7). A plus sign, a leading blank, a
  // hex prefix and a lone minus are refused. The escape row shows the control byte in the problem
  // as a caret mark, never as the raw byte.
  const Case cases[] = {
      {"1", 1, 256, 1, ""},
      {"256", 1, 256, 256, ""},
      {"007", 0, 10, 7, ""},
      {"-1", -5, 5, -1, ""},
      {"0", 1, 256, std::nullopt, "0 is below the least value, 1"},
      {"257", 1, 256, std::nullopt, "257 is above the greatest value, 256"},
      {"-1", 0, 10, std::nullopt, "-1 is below the least value, 0"},
      {"99999999999999999999999", 1, 4294967295LL, std::nullopt,
       "99999999999999999999999 is above the greatest value, 4294967295"},
      {"-99999999999999999999999", 0, 10, std::nullopt, "-99999999999999999999999 is below the least value, 0"},
      {"abc", 1, 10, std::nullopt, "abc is not a whole number"},
      {"", 1, 10, std::nullopt, "\"\" is not a whole number"},
      {"5x", 1, 10, std::nullopt, "5x is not a whole number"},
      {"2.5", 1, 10, std::nullopt, "2.5 is not a whole number"},
      {"+5", 1, 10, std::nullopt, "+5 is not a whole number"},
      {" 5", 1, 10, std::nullopt, " 5 is not a whole number"},
      {"0x10", 0, 100, std::nullopt, "0x10 is not a whole number"},
      {"-", 0, 100, std::nullopt, "- is not a whole number"},
      {"\x1B[2J", 0, 100, std::nullopt, "^[2J is not a whole number"},  // shown, never obeyed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    std::string problem;
    // Comparing the optionals checks in one step both that a value came back and what it was.
    EXPECT_EQ(WholeNumber(c.word, c.least, c.greatest, problem), c.value);
    EXPECT_EQ(problem, c.problem);
  }
}

TEST(DecimalNumber, TakesOneDecimalPointAndNothingAConverterWouldAlsoTake) {
  struct Case {
    const char* word;
    std::optional<double> value;
    const char* problem;
  };
  // The bounds here are fixed at 0.1 to 600 by the loop below. A point with digits on only one
  // side is taken. Exponents, inf, nan and hex floats are refused as "not a number", though strtod
  // would accept each of them.
  const Case cases[] = {
      {"0.5", 0.5, ""},
      {"600", 600, ""},
      {"2.", 2, ""},
      {".5", 0.5, ""},
      {"0.05", std::nullopt, "0.05 is below the least value, 0.1"},
      {"600.5", std::nullopt, "600.5 is above the greatest value, 600"},
      {"-1", std::nullopt, "-1 is below the least value, 0.1"},
      {"1.2.3", std::nullopt, "1.2.3 is not a number"},
      {".", std::nullopt, ". is not a number"},
      {"1e3", std::nullopt, "1e3 is not a number"},
      {"inf", std::nullopt, "inf is not a number"},
      {"nan", std::nullopt, "nan is not a number"},
      {"0x1p3", std::nullopt, "0x1p3 is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    std::string problem;
    EXPECT_EQ(DecimalNumber(c.word, 0.1, 600, problem), c.value);
    EXPECT_EQ(problem, c.problem);
  }
}

}  // namespace
}  // namespace zv::cli
