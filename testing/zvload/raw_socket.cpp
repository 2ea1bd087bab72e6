/*
 * Wraps POSIX TCP sockets for the load tools: a move-only owner of one descriptor, sends and
 * receives that loop until done or until the socket's timeout, and a wait for the peer to close.
 * Connecting and binding are allowed only to dotted IPv4 loopback addresses, which are checked
 * before any socket is created.
 */
#include "raw_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

#include "text/ipv4.h"

namespace zv::load {
namespace {

// Returns nothing for text that is not dotted IPv4, or that is not loopback. The port and address
// are put in network byte order.
std::optional<sockaddr_in> LoopbackEndpoint(const std::string& address, std::uint16_t port) {
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_port = htons(port);
  const std::optional<text::Ipv4Octets> octets = text::ParseDottedIpv4(address);
  if (!octets || !text::IsLoopback(*octets)) return std::nullopt;
  endpoint.sin_addr.s_addr = htonl(text::Ipv4Number(*octets));
  return endpoint;
}

}  // namespace

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

// Closes the descriptor it holds before taking the other's; moving onto itself changes nothing.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

// Splits milliseconds into seconds and microseconds. Example: 2500 ms becomes 2 s and 500000 µs.
// The same bound is set for receiving and for sending, and setsockopt failures are ignored.
void Socket::SetTimeout(std::chrono::milliseconds limit) const {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Loops over partial sends and retries on EINTR. MSG_NOSIGNAL makes a closed peer an error return
// instead of SIGPIPE. A timeout or any other error returns false.
bool Socket::SendAll(const std::uint8_t* data, std::size_t size) const {
  while (size > 0) {
    const ssize_t sent = ::send(fd_, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// A peer that closes before `size` bytes arrive gives false, with the buffer only partly filled.
bool Socket::ReceiveAll(std::uint8_t* data, std::size_t size) const {
  while (size > 0) {
    const ssize_t got = ::recv(fd_, data, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// Reads and drops data until the peer ends the connection. An orderly close or a reset counts as
// closed; a timeout or any other error does not.
bool Socket::AwaitClose() const {
  std::array<std::uint8_t, 512> sink{};
  for (;;) {
    const ssize_t got = ::recv(fd_, sink.data(), sink.size(), 0);
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) return true;
    return errno == ECONNRESET;  // a timeout is EAGAIN: still open
  }
}

namespace {

// A new socket and what `attach` (connect or bind) makes of it at a loopback
// endpoint; invalid when either fails.
template <typename Attach>
Socket AttachLoopback(const std::string& address, std::uint16_t port, Attach attach) {
  const std::optional<sockaddr_in> endpoint = LoopbackEndpoint(address, port);
  if (!endpoint) return Socket();
  Socket s(::socket(AF_INET, SOCK_STREAM, 0));
  if (!s.valid()) return s;
  // On a failed attach, `s` is destroyed here and closes its descriptor.
  if (attach(s.fd(), reinterpret_cast<const sockaddr*>(&*endpoint), socklen_t{sizeof *endpoint}) != 0)
    return Socket();
  return s;
}

}  // namespace

Socket ConnectLoopback(const std::string& address, std::uint16_t port) {
  Socket s = AttachLoopback(address, port, ::connect);
  int on = 1;
  // Nagle's delay off, so small writes such as the slow sender's single bytes go out at once.
  if (s.valid()) ::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return s;
}

Socket BindLoopback(const std::string& address, std::uint16_t port) {
  return AttachLoopback(address, port, ::bind);
}

// Gives 0 when the address cannot be read; after binding to port 0, it tells which port the system
// chose.
std::uint16_t LocalPort(const Socket& socket) {
  sockaddr_in endpoint{};
  socklen_t length = sizeof endpoint;
  if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&endpoint), &length) != 0) return 0;
  return ntohs(endpoint.sin_port);
}


}  // namespace zv::load
