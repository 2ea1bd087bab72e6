// Number words as a person types them on a command line, checked with what
// is wrong said in words: "abc is not a whole number", "0 is below the least
// value, 1", "700000 is above the greatest value, 600000". Nothing a C
// library converter would also take (blanks, '+', exponents, hexadecimal,
// "inf") slips through.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv::cli {

// An optional '-' and decimal digits. A number too long to hold is above
// (or below) the bounds, not "not a number".
std::optional<long long> WholeNumber(std::string_view word, long long least, long long greatest,
                                     std::string& problem);

// The same with at most one decimal point ("0.5", "2", "2.").
std::optional<double> DecimalNumber(std::string_view word, double least, double greatest, std::string& problem);

}  // namespace zv::cli
