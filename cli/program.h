// What every program here does alike on its command line: --version prints
// "<program> <version>", --help the usage on standard output, and a usage
// error says what is wrong and where help is, on standard error alone, with
// exit status 2 (so a script reading the output is never handed a complaint
// as data).
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
class Validator;
}  // namespace CLI

namespace zv::cli {

inline constexpr int kExitUsage = 2;

// "zvfleet 1.0.0.0": what --version prints.
std::string VersionLine(std::string_view program);

// "<program>: <message>" and "Run <program> --help for <help_covers>." on
// err; returns kExitUsage.
int UsageError(std::ostream& err, std::string_view program, std::string_view message,
               std::string_view help_covers = "the options");

// --version on app, printing VersionLine(program).
void AddVersionFlag(CLI::App& app, std::string_view program);

// Parses args (the words after the program's name) into app. Returns
// nullopt when they are to be run, or the exit status once --help or
// --version has been printed on out (0) or a usage error on err (2).
std::optional<int> ParseWords(CLI::App& app, const std::vector<std::string>& args, std::ostream& out,
                              std::ostream& err, std::string_view help_covers = "the options");

// A CLI11 check of a whole number option from least to greatest, in the
// words of WholeNumber (cli/number.h).
CLI::Validator WholeNumberCheck(long long least, long long greatest);

}  // namespace zv::cli
