// One TCP connection to the terminal under test, every wait bounded by a
// deadline: the suite must end even against a terminal that never answers.
// Frames are read raw, so a case sees exactly what came back.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "protocol/wire.h"

namespace zv::conform {

using Ms = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

struct Target {
  std::string address;
  std::uint16_t port = 4370;
};

// What a wait for a frame ended with.
enum class Got { Frame, Closed, Timeout, BadHeader };

struct Received {
  Got what = Got::Timeout;
  proto::Header header;
  proto::Bytes raw;  // the header and payload, or the bytes that arrived
  Ms took{0};        // from the call to the frame's last byte
  proto::Bytes Payload() const {
    if (what != Got::Frame || raw.size() < proto::kHeaderSize) return {};
    return proto::Bytes(raw.begin() + proto::kHeaderSize, raw.end());
  }
};

class Probe {
 public:
  Probe();
  ~Probe();
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // `source`: the local address to connect from (empty: the system's
  // choice), so a case can be a second client the terminal tells apart.
  bool Connect(const Target& target, Ms limit, const std::string& source = {});
  // Writes all of `bytes`; false when the peer is gone or the write stalls.
  bool Send(const proto::Bytes& bytes, Ms limit);
  // One whole frame. A bad header is reported as soon as its 16 bytes are in.
  Received ReadFrame(Ms limit);
  // The same for a link of another version (a keyed link's frames carry 02).
  Received ReadFrame(Ms limit, std::uint8_t version, std::uint32_t max_payload);
  // Waits for the peer to close. Any bytes that arrive first are returned
  // as a Frame/BadHeader result; Timeout when it stays open and silent.
  Received WaitClose(Ms limit);
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string Hex(const proto::Bytes& bytes, std::size_t most = 48);

}  // namespace zv::conform
