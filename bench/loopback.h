// The baseline the link is measured against: plain blocking sockets on
// loopback, no event loop, no framing, nothing but the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>

#include "testing/zvload/raw_socket.h"

namespace zv::bench {

// Answers every `request_size` bytes it receives with `reply_size` bytes, on
// one connection, until the client closes it.
class PingPongServer {
 public:
  PingPongServer(std::size_t request_size, std::size_t reply_size);
  ~PingPongServer();
  PingPongServer(const PingPongServer&) = delete;
  PingPongServer& operator=(const PingPongServer&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  void Serve(std::size_t request_size, std::size_t reply_size);
  load::Socket listener_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// A loopback port that refuses connections: bound, never listening, and
// held so no one else can take it while it is in use.
class RefusingPort {
 public:
  RefusingPort();
  std::uint16_t port() const { return port_; }

 private:
  load::Socket socket_;
  std::uint16_t port_ = 0;
};

}  // namespace zv::bench
