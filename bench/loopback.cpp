/*
 * Runs the two loopback baselines declared in loopback.h: a ping-pong server that takes one client
 * on a background thread and answers each fixed-size request with a fixed-size reply, and a port
 * that is bound but never listening. The constructor binds, listens and starts the thread, and the
 * destructor shuts the listener down before joining it.
 */
#include "loopback.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <stdexcept>
#include <vector>

namespace zv::bench {
namespace {

constexpr char kAddress[] = "127.0.0.1";

}  // namespace

PingPongServer::PingPongServer(std::size_t request_size, std::size_t reply_size)
    : listener_(load::BindLoopback(kAddress, 0)) {
  if (!listener_.valid() || ::listen(listener_.fd(), 1) != 0)
    throw std::runtime_error("cannot listen on loopback");
  port_ = load::LocalPort(listener_);
  // port_ is set before the thread starts, so port() is ready as soon as the constructor returns.
  thread_ = std::thread([this, request_size, reply_size] { Serve(request_size, reply_size); });
}

PingPongServer::~PingPongServer() {
  // A client that never came would leave accept() waiting: unblock it.
  ::shutdown(listener_.fd(), SHUT_RDWR);
  thread_.join();
}

void PingPongServer::Serve(std::size_t request_size, std::size_t reply_size) {
  const load::Socket client(::accept(listener_.fd(), nullptr, nullptr));
  if (!client.valid()) return;
  // Nagle's algorithm is off, so each small reply leaves at once instead of waiting for more
  // bytes, which would add to the measured round trip.
  int on = 1;
  ::setsockopt(client.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::vector<std::uint8_t> request(request_size), reply(reply_size, 0x31);
  // The request bytes are read and dropped. The loop ends when the client closes or a send fails.
  while (client.ReceiveAll(request.data(), request.size()) &&
         client.SendAll(reply.data(), reply.size())) {
  }
}

RefusingPort::RefusingPort() : socket_(load::BindLoopback(kAddress, 0)) {
  if (!socket_.valid()) throw std::runtime_error("cannot bind on loopback");
  port_ = load::LocalPort(socket_);
}

}  // namespace zv::bench
