// Plain POSIX sockets on loopback, the baseline the link is measured
// against: no event loop, no framing, nothing but the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>

namespace zv::bench {

// A connected TCP socket with Nagle's delay off; closed on destruction.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket();
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }
  bool SendAll(const std::uint8_t* data, std::size_t size) const;
  bool ReceiveAll(std::uint8_t* data, std::size_t size) const;

 private:
  int fd_;
};

Socket ConnectLoopback(std::uint16_t port);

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
  Socket listener_;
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
  Socket socket_;
  std::uint16_t port_ = 0;
};

}  // namespace zv::bench
