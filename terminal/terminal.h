// The reference terminal as a library: one Terminal object serves a site of
// terminals on one thread of its own. Each endpoint it listens on is a
// terminal of its own: its own options, enabled state, restart, counts and
// serial number. zvterminal's main() is a thin command line over it; tests
// run it in-process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "keylink/key_file.h"

namespace zv::term {

struct Endpoint {
  std::string address = "127.0.0.1";  // dotted IPv4
  std::uint16_t port = 4370;
};

struct Identity {
  std::string firmware = "ZV-FW 4.2.7";
  std::string product = "QMB410";
  std::string device_text = "Mirvex4 attendance terminal";
  std::string vendor = "Zelvora";
  // Empty: the terminal's own (OwnSerial), different for every terminal of
  // a site and the same from run to run.
  std::string serial;
};

// The serial number of a terminal that is given none: a lone terminal is
// "ZV0000000001"; a terminal of a site of several is "ZV" and ten digits
// from its address, 127.0.0.1 being ZV0000000001 and 127.0.2.1 ZV0000000513
// (a loopback address counts from 127.0.0.0, any other is its own 32-bit
// number), so no two addresses share one.
std::string OwnSerial(const std::string& address, bool lone);

// The most terminals one Terminal serves: a site as large as zvfleet's
// largest target list.
inline constexpr std::size_t kMaxTerminals = 65536;

// Fault injection for tests. Request numbers count from 1 per link, the
// handshake being request 1; 0 means "off".
struct Faults {
  std::vector<std::string> refuse;     // "OpName" or "OpName:KEY", SDK operation names
  std::vector<std::string> read_only;  // option keys whose writes are refused
  int delay_ms = 0;                    // every reply this late
  bool stall = false;                  // accept, never answer
  int stall_at = 0;                    // stop answering from this request on
  int drop_at = 0;                     // close the connection on this request
  int garble_at = 0;                   // a malformed reply to this request
  std::vector<std::string> named;      // --fault NAME: each breaks one protocol rule (faults.h)
  // The keyed link's faults (docs/protocol.md 14), each failing what a
  // client must catch:
  bool wrong_key = false;         // hold another key than the one given
  int corrupt_seal_at = 0;        // the sealed reply to this request with a bit of its tag flipped
  int replay_at = 0;              // the sealed reply before this request's sent again in its place
  bool keyed_as_unkeyed = false;  // answer a keyed Hello as a terminal without a key does
};

// What each terminal of a site may have of its own.
struct TerminalSettings {
  Identity identity;
  std::uint32_t machine = 1;
  int restart_ms = 2000;  // after a restart its address accepts nothing for this long
  // Keys by address (docs/protocol.md 14.2): a terminal whose address has
  // one holds that key (or the key derived from a site key and its serial)
  // and accepts keyed links only, unless allow_unkeyed. Null: no keys.
  std::shared_ptr<const keylink::KeyRing> keys;
  bool allow_unkeyed = false;  // unkeyed links too, for a migration; reported
  Faults faults;
};

// Terminals with the same settings, as one line of a site file gives them.
struct TerminalGroup {
  std::vector<Endpoint> listen;
  TerminalSettings settings;
};

// The settings it inherits are those of the terminals of `listen`.
struct Config : TerminalSettings {
  std::vector<Endpoint> listen = {Endpoint{}};
  std::vector<TerminalGroup> groups;  // more terminals, with settings of their own
  // One terminal: the file of its options. Several: a folder holding one
  // file per terminal, named after its address (StateFileName).
  std::optional<std::filesystem::path> state_file;
  int max_clients = 1024;  // links at once, per terminal
  // A technician may read the log for minutes between Connect and Update;
  // a link is dropped only after a silence no such pause reaches.
  int idle_s = 900;  // 0: never drop a silent client
  // Only loopback addresses are served unless this is set, so a test or demo
  // terminal is never reachable from the network by accident.
  bool allow_any_address = false;
  bool quiet = true;  // the library is quiet unless told; zvterminal logs by default
};

struct Stats {
  std::uint64_t connections = 0;      // accepted
  std::uint64_t rejected = 0;         // turned away beyond max_clients
  std::uint64_t requests = 0;         // well-formed requests handled
  std::uint64_t malformed = 0;        // connections closed for a malformed frame
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  std::uint64_t restarts = 0;
  std::uint64_t open_connections = 0;  // at the moment of asking
  std::map<std::string, std::uint64_t> per_operation;  // by SDK operation name

  Stats& operator+=(const Stats& other);
};

// One terminal of a running site, for its summary.
struct TerminalReport {
  Endpoint endpoint;  // as bound
  std::string serial;
  Stats stats;
};

class Terminal {
 public:
  explicit Terminal(Config config);
  ~Terminal();  // stops
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Loads every state file, binds every endpoint and starts serving on a
  // thread of its own. Throws std::runtime_error with a clear message on
  // failure, having served nothing.
  void Start();
  void Stop();
  // Runs on the caller's thread until Stop() or a signal (for zvterminal);
  // `serving` is called once every endpoint is bound, before any is served.
  void Run(const std::function<void()>& serving = {});

  // Thread-safe views for tests. Without a terminal named: Option() is the
  // first terminal's, Enabled() whether every terminal is in operation,
  // GetStats() the counts of all terminals added up.
  std::optional<std::string> Option(const std::string& key) const;
  bool Enabled() const;
  Stats GetStats() const;
  // One terminal, named by its address ("127.0.2.1": the first terminal on
  // it) or its endpoint as bound ("127.0.2.1:4370"). Throws
  // std::out_of_range when the site has no such terminal.
  std::optional<std::string> Option(const std::string& terminal, const std::string& key) const;
  bool Enabled(const std::string& terminal) const;
  Stats GetStats(const std::string& terminal) const;
  std::string Serial(const std::string& terminal) const;
  std::vector<TerminalReport> Terminals() const;
  // The endpoints as bound, so a test can listen on port 0 and learn the port.
  std::vector<Endpoint> ListeningEndpoints() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zv::term
