// zvterminal: the reference terminal on the command line.
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_line.h"
#include "cli/arguments.h"

int main(int argc, char** argv) {
  auto command_line = zv::term::ParseCommandLine(zv::cli::Utf8Arguments(argc, argv));
  if (command_line.exit_code >= 0) return command_line.exit_code;
  const auto& config = command_line.config;
  try {
    zv::term::Terminal terminal(config);
    // Said once every address is bound, with the ports as bound: a script
    // may wait for this line and then use what it names.
    terminal.Run([&] {
      if (!config.quiet) std::cerr << zv::term::FormatServing(terminal.ListeningEndpoints(), config) << std::endl;
    });
    std::cerr << zv::term::FormatSummary(terminal.Terminals()) << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "zvterminal: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
