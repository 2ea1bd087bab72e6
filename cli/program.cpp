/*
 * Shared command-line handling over CLI11. ParseWords runs the parse and turns CLI11's exceptions
 * into an exit status, with usage errors written through UsageError. WholeNumberCheck adapts
 * WholeNumber into a CLI11 validator.
 */
#include "program.h"

#include <CLI/CLI.hpp>

#include "number.h"
#include "zv_version.h"

namespace zv::cli {

std::string VersionLine(std::string_view program) { return std::string(program) + " " + kVersion; }

int UsageError(std::ostream& err, std::string_view program, std::string_view message,
               std::string_view help_covers) {
  err << program << ": " << message << "\nRun " << program << " --help for " << help_covers << ".\n";
  // Flushed at once, so the message is not left in a buffer when the caller returns the status.
  err.flush();
  return kExitUsage;
}

void AddVersionFlag(CLI::App& app, std::string_view program) {
  app.set_version_flag("--version", VersionLine(program), "Print the version and exit");
}

std::optional<int> ParseWords(CLI::App& app, const std::vector<std::string>& args, std::ostream& out,
                              std::ostream& err, std::string_view help_covers) {
  try {
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes the words last first
    app.parse(reversed);
  } catch (const CLI::Success& done) {
    // CLI11 throws CLI::Success for --help and --version. app.exit prints the text on out and
    // returns 0.
    return app.exit(done, out, err);
  } catch (const CLI::ParseError& error) {
    return UsageError(err, app.get_name(), error.what(), help_covers);
  }
  return std::nullopt;
}

CLI::Validator WholeNumberCheck(long long least, long long greatest) {
  return CLI::Validator(
      [least, greatest](std::string& word) {
        std::string problem;
        WholeNumber(word, least, greatest, problem);
        // An empty string tells CLI11 the word passed. The parsed value is dropped and the word is
        // left unchanged.
        return problem;
      },
      "");
}

}  // namespace zv::cli
