#include "terminal/command_line.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <stdexcept>

#include "terminal/state_file.h"
#include "terminal/terminal_state.h"

namespace zv::term {
namespace {

std::uint32_t ParseAddress(const std::string& text) {
  std::uint32_t value = 0;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int part = 0; part < 4; ++part) {
    unsigned octet = 0;
    const auto [next, ec] = std::from_chars(p, end, octet);
    const bool leading_zero = next - p > 1 && *p == '0';
    if (ec != std::errc{} || octet > 255 || leading_zero || next - p > 3)
      throw std::invalid_argument("\"" + text + "\" is not a dotted IPv4 address");
    value = (value << 8) | octet;
    p = next;
    if (part < 3) {
      if (p == end || *p != '.') throw std::invalid_argument("\"" + text + "\" is not a dotted IPv4 address");
      ++p;
    }
  }
  if (p != end) throw std::invalid_argument("\"" + text + "\" is not a dotted IPv4 address");
  return value;
}

std::string FormatAddress(std::uint32_t value) {
  return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xFF) + "." +
         std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
}

std::uint16_t ParsePort(const std::string& text) {
  unsigned port = 0;
  const auto [next, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc{} || next != text.data() + text.size() || port > 65535)
    throw std::invalid_argument("\"" + text + "\" is not a port number (0 to 65535)");
  return static_cast<std::uint16_t>(port);
}

const char* kHelpFooter = R"(
A reference terminal for the ZVUpdate terminal link (docs/protocol.md). It
serves any number of clients on every address given, on one thread, and logs
one line per request on stderr: peer, request id, operation, option key,
status and the time taken. Ctrl+C (SIGINT) or SIGTERM prints a summary of
counts and exits 0.

Examples:
  zvterminal                                   one terminal on 127.0.0.1:4370
  zvterminal --listen 127.0.0.5 --state S      options kept in the file S
  zvterminal --listen 127.0.1.1-127.0.1.200    a fleet of 200, one process
  zvterminal --refuse WriteOption:ZVWIFI       one key's writes refused

Only loopback addresses (127.x.x.x) are served unless --allow-any-address is
given: a test terminal must not be reachable from the network by accident.

The state file holds one KEY=VALUE line per option, UTF-8. It is read at
start (a missing file is created) and rewritten safely on every change. A key
may not be empty or hold '='; keys and values hold no line breaks; writes
that break these rules are refused.

Fault injection: a link's requests are counted from 1, the handshake
(OpenLink) being request 1. OP is an SDK operation name: OpenLink,
SetTerminalEnabled, WriteOption, ReadOption, RestartTerminal,
ReadFirmwareVersion, ReadProductName, ReadDeviceText, ReadVendorName,
ReadSerialNumber. A request met by --drop-at or --stall(-at) is not carried
out; one met by --garble-at is carried out and its reply spoiled (bad magic).
)";

void AddFaultOptions(CLI::App& app, Faults& faults) {
  const char* group = "Fault injection";
  app.add_option("--refuse", faults.refuse,
                 "Answer OP (or only OP on option KEY, for WriteOption and ReadOption) with "
                 "status refused. Repeatable")
      ->type_name("OP[:KEY]")
      ->group(group)
      ->check([](const std::string& text) {
        try {
          ParseRefusal(text);
          return std::string();
        } catch (const std::invalid_argument& e) {
          return std::string(e.what());
        }
      });
  app.add_option("--read-only", faults.read_only,
                 "Refuse writes of option KEY; its value stays as it is. Repeatable")
      ->type_name("KEY")
      ->group(group);
  app.add_option("--delay-ms", faults.delay_ms, "Send every reply N ms late")
      ->type_name("N")
      ->check(CLI::Range(0, 600000))
      ->group(group);
  app.add_flag("--stall", faults.stall, "Accept connections but never answer")->group(group);
  app.add_option("--stall-at", faults.stall_at,
                 "Stop answering from the Nth request of each link on")
      ->type_name("N")
      ->check(CLI::PositiveNumber)
      ->group(group);
  app.add_option("--drop-at", faults.drop_at, "Close the link on its Nth request, unanswered")
      ->type_name("N")
      ->check(CLI::PositiveNumber)
      ->group(group);
  app.add_option("--garble-at", faults.garble_at,
                 "Send a malformed reply (bad magic) to the Nth request of each link")
      ->type_name("N")
      ->check(CLI::PositiveNumber)
      ->group(group);
}

// An identity text travels in one reply text; the same bound as a stored
// option keeps it well inside.
CLI::Validator IdentityText() {
  return CLI::Validator(
      [](std::string& text) {
        return text.size() > kMaxStoredText ? "longer than " + std::to_string(kMaxStoredText) + " bytes"
                                            : std::string();
      },
      "TEXT");
}

void AddIdentityOptions(CLI::App& app, Config& config) {
  const char* group = "Identity";
  Identity& id = config.identity;
  app.add_option("--machine", config.machine,
                 "Machine number; requests for another number are answered wrong machine "
                 "number (0 in a request means any)")
      ->type_name("N")
      ->check(CLI::Range(1u, 0xFFFFFFFFu))
      ->capture_default_str()
      ->group(group);
  const struct {
    const char* flag;
    std::string* text;
    const char* help;
  } texts[] = {
      {"--firmware", &id.firmware, "Firmware version text"},
      {"--product", &id.product, "Product name"},
      {"--device-text", &id.device_text, "Device text"},
      {"--vendor", &id.vendor, "Vendor (manufacturer) name"},
      {"--serial", &id.serial, "Serial number"},
  };
  for (const auto& text : texts)
    app.add_option(text.flag, *text.text, text.help)
        ->check(IdentityText())
        ->capture_default_str()
        ->group(group);
}

std::filesystem::path PathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

std::vector<Endpoint> ParseListen(const std::string& text, std::uint16_t default_port) {
  std::string addresses = text;
  std::uint16_t port = default_port;
  if (const auto colon = text.rfind(':'); colon != std::string::npos) {
    addresses = text.substr(0, colon);
    port = ParsePort(text.substr(colon + 1));
  }
  const auto dash = addresses.find('-');
  const std::uint32_t first = ParseAddress(addresses.substr(0, dash));
  const std::uint32_t last =
      dash == std::string::npos ? first : ParseAddress(addresses.substr(dash + 1));
  if (last < first) throw std::invalid_argument("\"" + text + "\": the range runs backwards");
  if (last - first >= kMaxEndpoints)
    throw std::invalid_argument("\"" + text + "\": more than " + std::to_string(kMaxEndpoints) +
                                " addresses");
  std::vector<Endpoint> endpoints;
  for (std::uint64_t a = first; a <= last; ++a)
    endpoints.push_back({FormatAddress(static_cast<std::uint32_t>(a)), port});
  return endpoints;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine result;
  Config& config = result.config;
  config.quiet = false;
  CLI::App app("zvterminal: a reference terminal for the ZVUpdate terminal link", "zvterminal");
  app.footer(kHelpFooter);

  std::vector<std::string> listen;
  std::string state_file;
  app.add_option("--listen", listen,
                 "Serve on ADDR (port 4370 unless :PORT), or on every address of the range "
                 "FIRST-LAST. Repeatable. Default: 127.0.0.1:4370")
      ->type_name("ADDR[:PORT]");
  app.add_flag("--allow-any-address", config.allow_any_address,
               "Also serve on addresses that are not loopback (127.x.x.x); off by default so "
               "that the terminal is never exposed to the network by accident");
  app.add_option("--state", state_file, "Keep the options in FILE as KEY=VALUE lines")
      ->type_name("FILE");
  app.add_option("--restart-ms", config.restart_ms,
                 "After RestartTerminal, accept nothing for N ms")
      ->type_name("N")
      ->check(CLI::Range(0, 600000))
      ->capture_default_str();
  app.add_option("--max-clients", config.max_clients,
                 "Serve at most N links at once; beyond them the handshake is answered busy")
      ->type_name("N")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("--idle-s", config.idle_s, "Drop a client silent for N s (0: never)")
      ->type_name("N")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_flag("--quiet", config.quiet, "No log line per request");
  AddIdentityOptions(app, config);
  AddFaultOptions(app, config.faults);

  std::vector<std::string> rest(args.rbegin(), args.rend() - 1);  // CLI11 wants them reversed
  try {
    app.parse(rest);
    if (!listen.empty()) {
      config.listen.clear();
      for (const auto& text : listen) {
        auto endpoints = ParseListen(text);
        config.listen.insert(config.listen.end(), endpoints.begin(), endpoints.end());
      }
      if (config.listen.size() > kMaxEndpoints)
        throw CLI::ValidationError("--listen", "more than " + std::to_string(kMaxEndpoints) + " addresses");
    }
  } catch (const CLI::ParseError& e) {
    result.exit_code = app.exit(e);
    return result;
  } catch (const std::invalid_argument& e) {
    result.exit_code = app.exit(CLI::ValidationError("--listen", e.what()));
    return result;
  }
  if (!state_file.empty()) config.state_file = PathFromUtf8(state_file);
  return result;
}

std::string FormatSummary(const Stats& stats) {
  std::string text = "zvterminal: " + std::to_string(stats.connections) + " connections (" +
                     std::to_string(stats.rejected) + " turned away), " +
                     std::to_string(stats.requests) + " requests, " +
                     std::to_string(stats.malformed) + " malformed, " +
                     std::to_string(stats.restarts) + " restarts, " +
                     std::to_string(stats.bytes_in) + " bytes in, " +
                     std::to_string(stats.bytes_out) + " bytes out";
  for (const auto& [operation, count] : stats.per_operation)
    text += "\n  " + operation + ": " + std::to_string(count);
  return text;
}

}  // namespace zv::term
