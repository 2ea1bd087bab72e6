// zvterminal: the reference terminal on the command line.
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_line.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "protocol/utf.h"
#endif

namespace {

// The arguments in UTF-8 on every platform; on Windows from the wide command
// line, so a state file path in any script survives.
std::vector<std::string> Utf8Arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; wide && i < count; ++i) {
    const std::wstring_view arg(wide[i]);
    args.push_back(zv::proto::Utf16ToUtf8(std::u16string(arg.begin(), arg.end())));
  }
  LocalFree(wide);
  return args;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  auto command_line = zv::term::ParseCommandLine(Utf8Arguments(argc, argv));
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
