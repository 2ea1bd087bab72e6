// Plain POSIX TCP sockets, for what the SDK must not be used for: the
// baseline of the benchmarks and the hostile clients of the load run, which
// send what no SDK would. Every wait has a limit, so no client hangs a run.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zv::load {

class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket();
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Bounds every later send and receive; zero means no bound.
  void SetTimeout(std::chrono::milliseconds limit) const;
  bool SendAll(const std::uint8_t* data, std::size_t size) const;
  bool ReceiveAll(std::uint8_t* data, std::size_t size) const;
  // True when the peer closes (or resets) the connection before the
  // timeout, reading and dropping whatever comes first.
  bool AwaitClose() const;

 private:
  int fd_;
};

// A TCP socket with Nagle's delay off, connected to a dotted IPv4 loopback
// address; invalid when the connection is refused or the address is not
// loopback (the proof tools never reach beyond this machine).
Socket ConnectLoopback(const std::string& address, std::uint16_t port);
// A listening-ready socket bound to address:port (0: any free port).
Socket BindLoopback(const std::string& address, std::uint16_t port);
std::uint16_t LocalPort(const Socket& socket);

}  // namespace zv::load
