// A raw client of the terminal link for tests: whole frames over a plain
// Asio socket, each wait bounded, and the request builders and helpers the
// tests share.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "protocol/wire.h"
#include "terminal/terminal.h"

namespace zv::proto {
// Statuses by name in test failures.
inline void PrintTo(Status status, std::ostream* out) { *out << StatusName(status); }
}  // namespace zv::proto

namespace zv::term::testing {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

proto::Request Hello(std::uint16_t version = proto::kProtocolVersion);
proto::Request Goodbye();
proto::Request SetEnabled(bool enabled, std::uint32_t machine = 1);
proto::Request WriteOption(std::string key, std::string value, std::uint32_t machine = 1);
proto::Request ReadOption(std::string key, std::uint32_t machine = 1);
proto::Request Restart(std::uint32_t machine = 1);
proto::Request ReadInfo(proto::InfoItem item, std::uint32_t machine = 1);

struct Frame {
  proto::Header header;
  proto::Bytes payload;
  bool malformed = false;  // the header did not decode
};

// The reply a frame carries, decoded as the reply to a request of its type.
std::optional<proto::Reply> DecodeReply(const Frame& frame);

class RawClient {
 public:
  RawClient();
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // False when the connection is refused or not made within the limit.
  bool Connect(const Endpoint& endpoint, Ms limit = 2000ms);
  bool Send(const proto::Bytes& bytes, Ms limit = 2000ms);
  // nullopt when the peer closes, or nothing whole comes within the limit.
  std::optional<Frame> ReadFrame(Ms limit = 2000ms);
  // True when the peer closes (end of stream or reset) within the limit,
  // with nothing sent before it.
  bool SeesClose(Ms limit = 2000ms);

  // Sends the request with the next request id and reads its reply.
  std::optional<proto::Reply> Call(const proto::Request& request, Ms limit = 2000ms);
  // Connect and a handshake answered ok.
  bool Link(const Endpoint& endpoint);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
  std::uint32_t next_id_ = 1;
};

// True as soon as `condition` holds, false when it does not within the limit.
template <typename Condition>
bool WaitFor(Condition condition, Ms limit = 3000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A whole file's bytes; empty when it cannot be read.
std::string ReadWhole(const std::filesystem::path& path);

// The first endpoint a started terminal listens on.
Endpoint FirstEndpoint(const Terminal& terminal);
// Why Start() failed, or "started" when it did not.
std::string StartError(Terminal& terminal);

}  // namespace zv::term::testing
