/*
 * Turns zvterminal's arguments into a Config and formats its start and exit lines.
 * ParseCommandLine registers every option with CLI11, bound by reference to fields of
 * `result.config`, so parsing fills the config directly. After parsing it expands the raw --listen
 * texts into endpoints, checks that none is given twice, and only then loads the site file, which
 * takes the command line's values as its defaults. The per-terminal option sets (restart,
 * identity, keys, faults) are grouped in AddTerminalOptions. FormatServing and FormatSummary
 * format the bound endpoints and the counts of a run.
 */
#include "command_line.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <stdexcept>
#include <unordered_set>

#include "cli/address.h"
#include "cli/program.h"
#include "text/ipv4.h"
#include "faults.h"
#include "site_file.h"
#include "state_file.h"
#include "terminal_state.h"
#include "zv_version.h"

namespace zv::term {
namespace {

// Given to `app.footer`, so --help prints it after the option list; it states the behaviour of
// several flags below and must change with them.
const char* kHelpFooter = R"(
A reference terminal for the ZVUpdate terminal link (docs/protocol.md), for
tests, demos and terminal makers. It logs one line per request on stderr:
the terminal (when there are several), peer, request id, operation, option
key, status and the time taken. Ctrl+C (SIGINT) or SIGTERM prints a summary of
counts and exits 0. A command line it cannot run ends with status 2.

Every address served is a terminal of its own. A range FIRST-LAST stands for
every address from FIRST to LAST, both included, and a block a.b.c.d/N (N
from 16 to 32, written from its first address) for every address in it but
its network and broadcast addresses (/31, /32: all), each an independent
terminal: its own options, enabled state, restart, counts and serial number.
One process serves up to 65,536 terminals. A restart ends only that
terminal's links and turns only its address away for --restart-ms.

Serial numbers: a lone terminal's is ZV0000000001; in a site of several,
each terminal's is ZV and ten digits from its address (127.0.2.1 is
ZV0000000513), the same on every run. --serial gives one instead.

Examples:
  zvterminal                                  one terminal on 127.0.0.1:4370
  zvterminal --listen 127.0.0.5 --state S     its options kept in the file S
  zvterminal --listen 127.0.1.1-127.0.1.200   200 independent terminals
  zvterminal --listen 127.0.3.0/24            254 terminals, 127.0.3.1 to 127.0.3.254
  zvterminal --listen 127.0.1.1-127.0.1.200 --state hall-b
                                              ... their options in the folder hall-b
  zvterminal --site hall-b.txt                terminals of different kinds, below
  zvterminal --refuse WriteOption:ZVWIFI      one key's writes refused
  zvterminal --listen 127.0.50.1:0            a port the system picks, printed

Site file (--site FILE): one line per terminal, range or block, the address as for
--listen, then that terminal's own flags: identity (--machine, --firmware,
--product, --device-text, --vendor, --serial), --restart-ms and the fault
injection flags. '#' begins a comment; a text with spaces goes in double
quotes. The same flags given on the command line are the defaults of every
line; a flag on a line replaces the command line's value for that line's
terminals. The other flags are for the whole process. --listen, when also
given, adds terminals with the command line's settings. An address served
twice or a bad line is an error naming the file and line; nothing is served.

  # hall B
  127.0.40.1-127.0.40.3                # three sound terminals
  127.0.40.4  --read-only WIFI         # its "WIFI" option cannot be written
  127.0.40.5  --delay-ms 300           # slow: every reply 300 ms late
  127.0.40.6  --stall                  # accepts links, never answers
  # 127.0.40.7: a gap, nothing listens there
  127.0.40.8  --serial HB-8 --device-text "Hall B, door 8"

State (--state PATH): with one terminal, the file of its options; with
several, a folder (made when missing) holding one file per terminal, named
after its address (127.0.40.1; 127.0.40.1_4371 when one address is served on
several ports), written on the terminal's first change. A file holds one
KEY=VALUE line per option, UTF-8. It is read at start and rewritten safely on
every change; a file that cannot be read is an error naming the file and
line, and nothing is served. A key may not be empty or hold '='; keys and
values hold no line breaks; writes that break these rules are refused.

Open files: each terminal holds one (its listening socket), each link one
more. At start zvterminal raises its limit of open files as far as the
system allows, and stops with what to do when even that is too few.

Only loopback addresses (127.x.x.x) are served unless --allow-any-address is
given: a test terminal must not be reachable from the network by accident.

Keys (--key-file FILE): a terminal whose address has a line in FILE holds
that key and serves keyed links only (protocol version 2); with
--allow-unkeyed it serves unkeyed ones too and says so. A line is
"TARGET KEY" or "TARGET site KEY" (the terminal's key derived from the site
key and its serial), TARGET an address, FIRST-LAST or ADDR/N; '#' begins a
comment. A bad line, or a file others may read, stops the start with its
name and line. Keys set over the network are kept beside the state
(--state), in PATH.keys. The log names keys by their id, never by the key.

Fault injection: a link's requests are counted from 1, the handshake
(OpenLink) being request 1. OP is an SDK operation name: OpenLink,
SetTerminalEnabled, WriteOption, ReadOption, RestartTerminal,
ReadFirmwareVersion, ReadProductName, ReadDeviceText, ReadVendorName,
ReadSerialNumber. A request met by --drop-at or --stall(-at) is not carried
out; one met by --garble-at is carried out and its reply spoiled (bad magic).
)";

// CLI11's own checks answer "abc" with "not in range" and a bound of
// hundreds of digits; every program's number words say what a person would.
constexpr auto& Number = cli::WholeNumberCheck;

// The largest 32-bit signed value, the upper bound of the request counts, --max-clients and
// --idle-s; kMaxMs is 600000 ms, ten minutes, the bound of --delay-ms and --restart-ms.
constexpr long long kMaxInt = 2147483647;
constexpr long long kMaxMs = 600000;

// --fault's help: every name with what it breaks.
std::string FaultHelp() {
  // Built from NamedFaults, so a fault added to that table shows in --fault's help without a
  // change here.
  std::string help = "Break one rule of docs/protocol.md (each a conformance case fails). Repeatable. NAME:";
  for (const NamedFault& fault : NamedFaults()) help += std::string("\n  ") + fault.name + ": " + fault.effect;
  return help;
}

void AddFaultOptions(CLI::App& app, Faults& faults) {
  const char* group = "Fault injection (each terminal's own)";
  // The validator runs ParseRefusal only to reject a bad text at parse time; the parsed value is
  // discarded and `faults.refuse` keeps the raw text. An empty string is CLI11's "valid", and the
  // exception's message becomes the error.
  app.add_option("--refuse", faults.refuse,
                 "Answer OP (or only OP on option KEY, for WriteOption and ReadOption) with "
                 "status refused. Repeatable")
      ->type_name("OP[:KEY]")
      ->group(group)
      ->check(CLI::Validator(
          [](std::string& text) {
            try {
              ParseRefusal(text);
              return std::string();
            } catch (const std::invalid_argument& e) {
              return std::string(e.what());
            }
          },
          ""));
  app.add_option("--read-only", faults.read_only,
                 "Refuse writes of option KEY; its value stays as it is. Repeatable")
      ->type_name("KEY")
      ->group(group);
  // Bounded by kMaxMs, so a reply is at most ten minutes late.
  app.add_option("--delay-ms", faults.delay_ms, "Send every reply N ms late (0 to 600000)")
      ->type_name("N")
      ->check(Number(0, kMaxMs))
      ->group(group);
  app.add_flag("--stall", faults.stall, "Accept connections but never answer")->group(group);
  app.add_option("--stall-at", faults.stall_at,
                 "Stop answering from the Nth request of each link on")
      ->type_name("N")
      ->check(Number(1, kMaxInt))
      ->group(group);
  app.add_option("--drop-at", faults.drop_at, "Close the link on its Nth request, unanswered")
      ->type_name("N")
      ->check(Number(1, kMaxInt))
      ->group(group);
  app.add_option("--garble-at", faults.garble_at,
                 "Send a malformed reply (bad magic) to the Nth request of each link")
      ->type_name("N")
      ->check(Number(1, kMaxInt))
      ->group(group);
  // Same pattern as --refuse: CheckFaultName either passes or throws std::invalid_argument, whose
  // text CLI11 reports as the error.
  app.add_option("--fault", faults.named, FaultHelp())
      ->type_name("NAME")
      ->group(group)
      ->check(CLI::Validator(
          [](std::string& text) {
            try {
              CheckFaultName(text);
              return std::string();
            } catch (const std::invalid_argument& e) {
              return std::string(e.what());
            }
          },
          ""));
  // The flags from here to --keyed-as-unkeyed only change keyed links.
  app.add_flag("--wrong-key", faults.wrong_key,
               "Hold another key than the one given: every keyed handshake fails as a wrong key")
      ->group(group);
  app.add_option("--corrupt-seal-at", faults.corrupt_seal_at,
                 "On a keyed link, flip a bit of the seal of the reply to the Nth request")
      ->type_name("N")
      ->check(Number(1, kMaxInt))
      ->group(group);
  app.add_option("--replay-at", faults.replay_at,
                 "On a keyed link, send the sealed reply before the Nth request's again in its place")
      ->type_name("N")
      ->check(Number(1, kMaxInt))
      ->group(group);
  app.add_flag("--keyed-as-unkeyed", faults.keyed_as_unkeyed,
               "Answer a keyed Hello as a terminal without a key does (unsupported, version 1)")
      ->group(group);
}

// Declared here because AddKeyOptions uses it before its definition further down.
std::filesystem::path PathFromUtf8(const std::string& text);

// Keys (docs/protocol.md 14): a terminal whose address has a line in the
// key file holds that key and serves keyed links only.
void AddKeyOptions(CLI::App& app, TerminalSettings& settings) {
  const char* group = "Keyed link (site lines may override)";
  // The file is read inside `app.parse`, when CLI11 runs this callback, so a failure of
  // KeyRing::Load comes out of the parse call rather than later.
  app.add_option_function<std::string>(
         "--key-file",
         [&settings](const std::string& path) {
           settings.keys = std::make_shared<const keylink::KeyRing>(keylink::KeyRing::Load(PathFromUtf8(path)));
         },
         "Keys for the addresses served, from FILE: lines \"TARGET KEY\" or \"TARGET site KEY\" (see below)")
      ->type_name("FILE")
      ->group(group);
  app.add_option_function<std::string>(
         "--key",
         [&settings](const std::string& text) {
           settings.keys = std::make_shared<const keylink::KeyRing>(keylink::KeyRing::ForTarget("0.0.0.0/0", text));
         },
         "This key for every terminal served (zvk1-...); it shows in the process list, so --key-file "
         "is for anything but a trial")
      ->type_name("KEY")
      ->group(group);
  app.add_flag("--allow-unkeyed", settings.allow_unkeyed,
               "Keyed terminals accept unkeyed links too, for a migration; they say so in their log "
               "and to keyed clients")
      ->group(group);
}

// An identity text travels in one reply text; the same bound as a stored
// option keeps it well inside.
CLI::Validator IdentityText() {
  // Counts UTF-8 bytes, not characters: a text of kMaxStoredText + 1 bytes is refused even when it
  // has fewer characters.
  return CLI::Validator(
      [](std::string& text) {
        return text.size() > kMaxStoredText ? "longer than " + std::to_string(kMaxStoredText) + " bytes"
                                            : std::string();
      },
      "");
}

void AddIdentityOptions(CLI::App& app, TerminalSettings& settings) {
  const char* group = "Each terminal's own (site lines may override)";
  Identity& id = settings.identity;
  // 0 is left out because a request uses 0 for "any machine"; 0xFFFFFFFF is the largest value the
  // wire's unsigned field holds.
  app.add_option("--machine", settings.machine,
                 "Machine number, 1 to 4294967295; requests for another number are answered "
                 "wrong machine number (0 in a request means any)")
      ->type_name("N")
      ->check(Number(1, 0xFFFFFFFFLL))
      ->capture_default_str()
      ->group(group);
  // The four text options share one check, default display and group, so they are registered in
  // one loop; the pointers aim into `settings.identity`, which is where the parsed values land.
  const struct {
    const char* flag;
    std::string* text;
    const char* help;
  } texts[] = {
      {"--firmware", &id.firmware, "Firmware version text"},
      {"--product", &id.product, "Product name"},
      {"--device-text", &id.device_text, "Device text"},
      {"--vendor", &id.vendor, "Vendor (manufacturer) name"},
  };
  for (const auto& text : texts)
    app.add_option(text.flag, *text.text, text.help)
        ->check(IdentityText())
        ->capture_default_str()
        ->group(group);
  // Outside the loop and without `capture_default_str`: an empty serial means the one derived from
  // the address, which has no single default to show.
  app.add_option("--serial", id.serial,
                 "Serial number. Default: the terminal's own, from its address (see below)")
      ->check(IdentityText())
      ->group(group);
}

// A path made from std::u8string takes the bytes as UTF-8; a plain std::string would be read in
// the system's narrow encoding.
std::filesystem::path PathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// "ADDR:PORT", the form used in the error, serving and summary lines.
std::string Listed(const Endpoint& endpoint) {
  return endpoint.address + ":" + std::to_string(endpoint.port);
}

// Two terminals on one endpoint would end in a bind failure that seems to
// name another process; a port the system picks (0) clashes with nothing.
void CheckServedOnce(const std::vector<Endpoint>& listen) {
  std::unordered_set<std::uint64_t> seen;
  for (const auto& endpoint : listen)
    if (endpoint.port != 0 && !seen.insert(EndpointKey(endpoint)).second)
      throw std::invalid_argument("--listen: " + Listed(endpoint) + " is given twice");
}

int UsageError(std::ostream& err, const std::string& message) {
  return cli::UsageError(err, "zvterminal", message, "the usage");
}

}  // namespace

// Accepts any IPv4 address; this parse does not apply the loopback-only rule of
// --allow-any-address.
std::uint32_t ParseAddress(const std::string& text) {
  std::string problem;
  const std::optional<std::uint32_t> address = text::ParseAddress(text, text::AddressRule::AnyAddress, problem);
  if (!address) throw std::invalid_argument(problem);
  return *address;
}

std::uint64_t EndpointKey(const Endpoint& endpoint) {
  return (static_cast<std::uint64_t>(ParseAddress(endpoint.address)) << 16) | endpoint.port;
}

std::vector<Endpoint> ParseListen(const std::string& text, std::uint16_t default_port) {
  std::string_view addresses = text;
  std::string problem;
  // SplitPort strips any :PORT from the view `addresses` in place, so the span parse below sees
  // only the address part.
  const std::optional<std::uint16_t> port = cli::SplitPort(addresses, default_port, 0, problem);
  if (!port) throw std::invalid_argument(problem);
  // Caps a single span at kMaxEndpoints; `Blocks::Hosts` is the rule that, per the help text,
  // leaves out a block's network and broadcast addresses.
  const text::SpanRule listeners{text::AddressRule::AnyAddress, kMaxEndpoints, text::SpanRule::Blocks::Hosts};
  const std::optional<text::AddressSpan> span = text::ParseAddressSpan(addresses, listeners, problem);
  if (!span) throw std::invalid_argument(problem);
  std::vector<Endpoint> endpoints;
  for (std::uint64_t i = 0; i < span->count; ++i)
    endpoints.push_back({text::FormatIpv4(static_cast<std::uint32_t>(span->first + i)), *port});
  return endpoints;
}

void AddTerminalOptions(CLI::App& app, TerminalSettings& settings) {
  app.add_option("--restart-ms", settings.restart_ms,
                 "After RestartTerminal, the terminal's address accepts nothing for N ms "
                 "(0 to 600000)")
      ->type_name("N")
      ->check(Number(0, kMaxMs))
      ->capture_default_str()
      ->group("Each terminal's own (site lines may override)");
  // Identity, key and fault options join --restart-ms as the flags that belong to each terminal
  // rather than to the process.
  AddIdentityOptions(app, settings);
  AddKeyOptions(app, settings);
  AddFaultOptions(app, settings.faults);
}

CommandLine ParseCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CommandLine result;
  Config& config = result.config;
  // Set before the options are bound, so the value is false unless --quiet is given.
  config.quiet = false;
  CLI::App app("zvterminal: reference terminals for the ZVUpdate terminal link", "zvterminal");
  app.footer(kHelpFooter);
  cli::AddVersionFlag(app, "zvterminal");

  std::vector<std::string> listen;
  std::string state_path;
  std::string site_path;
  app.add_option("--listen", listen,
                 "Serve a terminal on ADDR (port 4370 unless :PORT; :0 lets the system pick), or "
                 "one on each address of the range FIRST-LAST or the block a.b.c.d/N (network and "
                 "broadcast addresses left out). Repeatable. Default: "
                 "127.0.0.1:4370 unless --site is given")
      ->type_name("ADDR[:PORT]");
  app.add_option("--site", site_path,
                 "Serve the terminals of FILE, one line per terminal, range or block with its own flags "
                 "(see below)")
      ->type_name("FILE");
  app.add_flag("--allow-any-address", config.allow_any_address,
               "Also serve on addresses that are not loopback (127.x.x.x); off by default so "
               "that the terminal is never exposed to the network by accident");
  app.add_option("--state", state_path,
                 "Keep the options in PATH: a file for one terminal, a folder of files for "
                 "several")
      ->type_name("PATH");
  app.add_option("--max-clients", config.max_clients,
                 "Serve at most N links at once per terminal; beyond them the handshake is "
                 "answered busy")
      ->type_name("N")
      ->check(Number(1, kMaxInt))
      ->capture_default_str();
  app.add_option("--idle-s", config.idle_s, "Drop a client silent for N s (0: never)")
      ->type_name("N")
      ->check(Number(0, kMaxInt))
      ->capture_default_str();
  app.add_flag("--quiet", config.quiet, "No log line per request");
  AddTerminalOptions(app, config);

  // `args[0]`, the program name, is left out by `rend() - 1`; `args` must hold at least that
  // element.
  std::vector<std::string> rest(args.rbegin(), args.rend() - 1);  // CLI11 wants them reversed
  try {
    app.parse(rest);
    // The config's listen list is replaced, not added to, once --listen or --site names terminals,
    // so --site alone serves only the file's terminals.
    if (!listen.empty() || !site_path.empty()) config.listen.clear();
    for (const auto& text : listen) {
      auto endpoints = ParseListen(text);
      config.listen.insert(config.listen.end(), endpoints.begin(), endpoints.end());
      // Checked after each --listen text against the running total, so many texts that are each
      // within the cap still fail once their sum exceeds it.
      if (config.listen.size() > kMaxEndpoints)
        throw std::invalid_argument("--listen: more than " + std::to_string(kMaxEndpoints) + " addresses");
    }
    // Runs before LoadSite, which is given the endpoints already taken on the command line.
    CheckServedOnce(config.listen);
    // Loaded last because the site lines take the command line's values, now in `config`, as their
    // defaults.
    if (!site_path.empty()) config.groups = LoadSite(PathFromUtf8(site_path), config, config.listen);
  } catch (const CLI::ParseError& e) {
    // --help and --version end here too, with status 0.
    result.exit_code = e.get_exit_code() == 0 ? app.exit(e, out, err) : UsageError(err, e.what());
    return result;
  } catch (const std::exception& e) {  // a bad --listen or site file
    result.exit_code = UsageError(err, e.what());
    return result;
  }
  // Set only after a successful parse; every error path above returns before it.
  if (!state_path.empty()) config.state_file = PathFromUtf8(state_path);
  return result;
}

// `bound` holds the endpoints as actually bound, so a :0 listen shows the port the system picked.
// A single terminal is shown with its machine number; several by their count and the first and
// last of `bound`.
std::string FormatServing(const std::vector<Endpoint>& bound, const Config& config) {
  std::string text = "zvterminal: serving ";
  if (bound.size() == 1) {
    text += Listed(bound.front()) + ", machine " + std::to_string(config.machine);
  } else if (!bound.empty()) {
    text += std::to_string(bound.size()) + " terminals, " + Listed(bound.front()) + " to " + Listed(bound.back());
  }
  return text + "; Ctrl+C ends";
}

namespace {

// The counts shared by the total line and each per-terminal line.
std::string Counts(const Stats& stats) {
  return std::to_string(stats.connections) + " connections (" + std::to_string(stats.rejected) +
         " turned away), " + std::to_string(stats.requests) + " requests, " +
         std::to_string(stats.malformed) + " malformed, " + std::to_string(stats.restarts) + " restarts";
}

}  // namespace

// One line of totals, then one indented line per entry of `per_operation`.
std::string FormatSummary(const Stats& stats) {
  std::string text = "zvterminal: " + Counts(stats) + ", " + std::to_string(stats.bytes_in) + " bytes in, " +
                     std::to_string(stats.bytes_out) + " bytes out";
  for (const auto& [operation, count] : stats.per_operation)
    text += "\n  " + operation + ": " + std::to_string(count);
  return text;
}

std::string FormatSummary(const std::vector<TerminalReport>& terminals) {
  Stats total;
  // Sums every terminal's stats with `Stats::operator+=` before formatting the totals.
  for (const auto& terminal : terminals) total += terminal.stats;
  std::string text = FormatSummary(total);
  // A lone terminal's totals are already its own, so no per-terminal list follows.
  if (terminals.size() < 2) return text;
  std::size_t quiet = 0;
  text += "\nper terminal:";
  for (const auto& terminal : terminals) {
    // Terminals never connected to are folded into one count line: of 200 terminals with 3 used,
    // three lines follow, then "197 without a connection".
    if (terminal.stats.connections == 0) {
      ++quiet;
      continue;
    }
    text += "\n  " + Listed(terminal.endpoint) + " " + terminal.serial + ": " + Counts(terminal.stats);
  }
  if (quiet > 0) text += "\n  " + std::to_string(quiet) + " without a connection";
  return text;
}

}  // namespace zv::term
