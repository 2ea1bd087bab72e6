// The named faults of `zvterminal --fault NAME`: each breaks one rule of
// docs/protocol.md version 1 in the way a real terminal may break it, so
// that each conformance case can be shown to fail (docs/zvterminal.md 9).
// They sit between a connection and its session, as a filter on the frames
// that come in and the replies that go out, so the session itself stays the
// sound terminal; with no named fault the filter passes bytes straight on.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "session.h"
#include "terminal_state.h"

namespace zv::term {

struct NamedFault {
  const char* name;
  const char* effect;  // what it does on the wire, for --help and the docs
};

// Every name --fault accepts, with what it does.
const std::vector<NamedFault>& NamedFaults();
// Throws std::invalid_argument naming the known faults.
void CheckFaultName(const std::string& name);
// The faults of the keyed link (docs/protocol.md 14): the session applies
// them, as the filter cannot see into sealed frames.
bool IsKeyedFault(const std::string& name);
bool HasFault(const std::vector<std::string>& named, const char* name);

class FaultFilter {
 public:
  FaultFilter(Session& session, TerminalState& state, const std::vector<std::string>& named);

  // As Session::Receive, with the named faults applied.
  std::vector<Outcome> Receive(const std::uint8_t* data, std::size_t size);

 private:
  bool Has(const char* name) const;
  void Take(proto::Bytes frame, std::vector<Outcome>& outcomes);
  bool BreakRequest(proto::Bytes& frame, std::vector<Outcome>& outcomes);
  void Pass(const proto::Bytes& frame, std::vector<Outcome>& outcomes);
  void BreakReply(const proto::Bytes& request, Outcome& outcome, std::vector<Outcome>& extra);
  // Each returns true: the frame is dealt with.
  bool Answer(std::uint8_t type, std::uint32_t id, proto::Bytes payload, std::vector<Outcome>& outcomes,
              bool close = false);
  bool Close(std::vector<Outcome>& outcomes);

  Session& session_;
  TerminalState& state_;
  std::vector<std::string> named_;
  proto::Bytes buffer_;
  proto::Bytes goodbye_;  // serve-after-goodbye: a Goodbye held to the end of its read
  std::map<std::string, std::string> own_options_;  // per-link-options
  std::chrono::steady_clock::time_point opened_ = std::chrono::steady_clock::now();
  std::uint64_t malformed_at_open_ = 0;
  std::uint32_t last_id_ = 0;
  bool first_read_ = true;
  bool hello_seen_ = false;
  bool linked_ = false;
  bool closed_ = false;
};

}  // namespace zv::term
