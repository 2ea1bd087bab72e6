// The reference terminal as a library: one Terminal serves any number of
// listening endpoints on one thread of its own. zvterminal's main() is a thin
// command line over it; tests run it in-process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
  std::string serial = "ZV0000000001";
};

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
};

struct Config {
  std::vector<Endpoint> listen = {Endpoint{}};
  Identity identity;
  std::uint32_t machine = 1;
  std::optional<std::filesystem::path> state_file;
  int restart_ms = 2000;
  int max_clients = 1024;
  // A technician may read the log for minutes between Connect and Update;
  // a link is dropped only after a silence no such pause reaches.
  int idle_s = 900;  // 0: never drop a silent client
  // Only loopback addresses are served unless this is set, so a test or demo
  // terminal is never reachable from the network by accident.
  bool allow_any_address = false;
  bool quiet = true;  // the library is quiet unless told; zvterminal logs by default
  Faults faults;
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
};

class Terminal {
 public:
  explicit Terminal(Config config);
  ~Terminal();  // stops
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Loads the state file, binds every endpoint and starts serving on a thread
  // of its own. Throws std::runtime_error with a clear message on failure.
  void Start();
  void Stop();
  // Runs on the caller's thread until Stop() or a signal (for zvterminal).
  void Run();

  // Thread-safe views for tests.
  std::optional<std::string> Option(const std::string& key) const;
  bool Enabled() const;
  Stats GetStats() const;
  // The endpoints as bound, so a test can listen on port 0 and learn the port.
  std::vector<Endpoint> ListeningEndpoints() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zv::term
