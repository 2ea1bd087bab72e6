#include "bench/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::bench {
namespace {

sockaddr_in LoopbackAddress(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

Socket NewSocket() {
  Socket s(::socket(AF_INET, SOCK_STREAM, 0));
  if (s.fd() < 0) throw std::runtime_error("socket: " + std::to_string(errno));
  return s;
}

void NoDelay(const Socket& s) {
  int on = 1;
  ::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Binds to a free loopback port and returns it.
std::uint16_t BindAnyPort(const Socket& s) {
  sockaddr_in address = LoopbackAddress(0);
  if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("bind: " + std::to_string(errno));
  socklen_t length = sizeof address;
  ::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

}  // namespace

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool Socket::SendAll(const std::uint8_t* data, std::size_t size) const {
  while (size > 0) {
    const ssize_t sent = ::send(fd_, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool Socket::ReceiveAll(std::uint8_t* data, std::size_t size) const {
  while (size > 0) {
    const ssize_t got = ::recv(fd_, data, size, 0);
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

Socket ConnectLoopback(std::uint16_t port) {
  Socket s = NewSocket();
  sockaddr_in address = LoopbackAddress(port);
  if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("connect: " + std::to_string(errno));
  NoDelay(s);
  return s;
}

PingPongServer::PingPongServer(std::size_t request_size, std::size_t reply_size)
    : listener_(NewSocket()) {
  port_ = BindAnyPort(listener_);
  if (::listen(listener_.fd(), 1) != 0) throw std::runtime_error("listen: " + std::to_string(errno));
  thread_ = std::thread([this, request_size, reply_size] { Serve(request_size, reply_size); });
}

PingPongServer::~PingPongServer() {
  // A client that never came would leave accept() waiting: unblock it.
  ::shutdown(listener_.fd(), SHUT_RDWR);
  thread_.join();
}

void PingPongServer::Serve(std::size_t request_size, std::size_t reply_size) {
  Socket client(::accept(listener_.fd(), nullptr, nullptr));
  if (client.fd() < 0) return;
  NoDelay(client);
  std::vector<std::uint8_t> request(request_size), reply(reply_size, 0x31);
  while (client.ReceiveAll(request.data(), request.size()) &&
         client.SendAll(reply.data(), reply.size())) {
  }
}

RefusingPort::RefusingPort() : socket_(NewSocket()) { port_ = BindAnyPort(socket_); }

}  // namespace zv::bench
