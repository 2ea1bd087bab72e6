// zvdrive VERB [ARGUMENT]: finds the ZVUpdate window and acts on it through
// ordinary window messages (ui_driver.h), so the program under test runs
// exactly as it does for a user. Every wait is bounded. What a verb reads
// goes to standard output, every complaint to standard error, so a script
// can take the one without the other.
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <span>
#include <string>

#include "cli/number.h"
#include "cli/program.h"
#include "text/utf.h"
#include "ui_driver.h"

namespace {

using namespace zv::uidrive;

constexpr int kExitDone = 0;
constexpr int kExitNotFound = 1;  // the window or dialog did not turn up in time
constexpr int kExitUsage = zv::cli::kExitUsage;  // bad arguments, or a press the driver refuses

// A wait longer than an hour is a typing mistake, not a plan.
constexpr int kMaxSeconds = 3600;
constexpr double kDefaultSeconds = 10;

enum class Argument { None, OptionalSeconds, Address };

struct Verb {
  const wchar_t* name;
  Argument argument;
  const char* usage;
  const char* summary;
};

constexpr Verb kVerbs[] = {
    {L"wait-window", Argument::OptionalSeconds, "wait-window [SECONDS]",
     "wait for the main window (default 10 s);\n"
     "                          exit status 1 if it did not open"},
    {L"set-ip", Argument::Address, "set-ip A.B.C.D", "fill the address field"},
    {L"clear-ip", Argument::None, "clear-ip", "blank all four parts of the address field"},
    {L"ip", Argument::None, "ip", "print the address field's text"},
    {L"caption", Argument::None, "caption", "print the action button's caption"},
    {L"press", Argument::None, "press",
     "press the action button and return at once;\n"
     "                          refuses Connect unless the address is\n"
     "                          loopback (127.x.x.x) or empty"},
    {L"answer", Argument::OptionalSeconds, "answer [SECONDS]",
     "wait for a message dialog (default 10 s),\n"
     "                          print \"TITLE: TEXT\" and press its OK\n"
     "                          button; exit status 1 if none came"},
    {L"log", Argument::None, "log", "print the log panel's text"},
    {L"close", Argument::None, "close", "close the main window"},
};

std::string Utf8(std::wstring_view text) {
  return zv::text::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

void Print(std::wstring_view text) {
  std::fputs((Utf8(text) + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int Complain(int status, const std::string& message) {
  std::fputs(("zvdrive: " + message + "\n").c_str(), stderr);
  return status;
}

int UsageError(const std::string& message) {
  return zv::cli::UsageError(std::cerr, "zvdrive", message, "the verbs and their arguments");
}

void PrintHelp() {
  std::string verbs;
  for (const Verb& verb : kVerbs) {
    std::string usage = verb.usage;
    usage.resize(24, ' ');
    verbs += "  " + usage + verb.summary + "\n";
  }
  std::printf(
      "zvdrive: works a running ZVUpdate window from outside, as a technician\n"
      "would, through ordinary window messages.\n"
      "\n"
      "Usage: zvdrive VERB [ARGUMENT]\n"
      "       zvdrive --help | --version\n"
      "\n"
      "Verbs:\n"
      "%s"
      "\n"
      "Options:\n"
      "  --help                  print this text and exit\n"
      "  --version               print the program's version and exit\n"
      "\n"
      "Exit status: 0 done; 1 the window or dialog did not turn up in time (or\n"
      "did not answer); 2 bad arguments, an address that is not dotted IPv4, or\n"
      "a press refused.\n"
      "\n"
      "Examples (a scripted pass against a terminal on loopback):\n"
      "  zvdrive wait-window 30 && zvdrive set-ip 127.0.0.1\n"
      "  zvdrive press        # Connect\n"
      "  zvdrive press        # Update\n"
      "  zvdrive answer 15    # the outcome dialog\n"
      "  zvdrive log\n"
      "  zvdrive close\n",
      verbs.c_str());
}

const Verb* FindVerb(std::wstring_view name) {
  for (const Verb& verb : kVerbs)
    if (name == verb.name) return &verb;
  return nullptr;
}

// SECONDS as a person types it, from 0 up to kMaxSeconds.
std::optional<double> ParseSeconds(const std::wstring& verb, const std::wstring& text, std::string& error) {
  std::string problem;
  const std::optional<double> seconds = zv::cli::DecimalNumber(Utf8(text), 0, kMaxSeconds, problem);
  if (!seconds) error = Utf8(verb) + ": " + problem + " (seconds)";
  return seconds;
}

milliseconds Milliseconds(double seconds) { return milliseconds(static_cast<long long>(seconds * 1000)); }

int Answer(milliseconds limit) {
  std::optional<MainWindow> main = MainWindow::Find(limit);
  std::optional<Dialog> dialog = main ? main->Answer(limit) : std::nullopt;
  if (!dialog) return Complain(kExitNotFound, "no dialog opened in time");
  Print(std::wstring(DialogTitle(dialog->kind)) + L": " + dialog->text);
  return kExitDone;
}

int Act(MainWindow& main, std::wstring_view verb, const std::wstring& argument) {
  if (verb == L"set-ip") {
    if (main.SetAddress(argument)) return kExitDone;
    return UsageError(Utf8(argument) + " is not a dotted IPv4 address (A.B.C.D)");
  }
  if (verb == L"clear-ip") return main.ClearAddress(), kExitDone;
  if (verb == L"ip") return Print(main.Address()), kExitDone;
  if (verb == L"caption") return Print(main.Caption()), kExitDone;
  if (verb == L"log") {
    const std::optional<std::wstring> log = main.LogText();
    if (!log) return Complain(kExitNotFound, "the window did not answer");
    return Print(*log), kExitDone;
  }
  if (verb == L"close") return main.Close(), kExitDone;
  // press
  if (main.PostClick()) return kExitDone;
  return Complain(kExitUsage, "refusing to press Connect for an address that is not loopback (127.x.x.x)");
}

int Run(std::span<wchar_t*> args) {
  if (args.empty()) return UsageError("no verb given");
  const std::wstring first = args[0];
  if (first == L"--help" || first == L"-h") return PrintHelp(), kExitDone;
  if (first == L"--version") return std::printf("%s\n", zv::cli::VersionLine("zvdrive").c_str()), kExitDone;
  const Verb* verb = FindVerb(first);
  if (!verb) {
    return UsageError(std::string(first.starts_with(L"-") ? "unknown option " : "unknown verb ") + Utf8(first));
  }
  const std::size_t most = verb->argument == Argument::None ? 1 : 2;
  if (args.size() > most) return UsageError(std::string("too many arguments; usage: zvdrive ") + verb->usage);
  const std::wstring argument = args.size() > 1 ? args[1] : L"";
  if (verb->argument == Argument::Address && argument.empty())
    return UsageError(std::string("missing address; usage: zvdrive ") + verb->usage);

  milliseconds limit = Milliseconds(kDefaultSeconds);
  if (verb->argument == Argument::OptionalSeconds && args.size() > 1) {
    std::string error;
    const std::optional<double> seconds = ParseSeconds(first, argument, error);
    if (!seconds) return UsageError(error);
    limit = Milliseconds(*seconds);
  }
  if (first == L"wait-window") {
    if (MainWindow::Find(limit)) return kExitDone;
    return Complain(kExitNotFound,
                   std::string("the ZVUpdate window did not open within ") + std::to_string(limit.count()) + " ms");
  }
  if (first == L"answer") return Answer(limit);
  std::optional<MainWindow> main = MainWindow::Find(milliseconds{0});
  if (!main) return Complain(kExitNotFound, "ZVUpdate window not found; is the program running?");
  return Act(*main, first, argument);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  return Run(std::span<wchar_t*>(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)));
}
