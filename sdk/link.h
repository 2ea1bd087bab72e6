// One TCP connection to a terminal, with every wait bounded by a deadline.
// Connect and goodbye run Asio's asynchronous operations on a private
// io_context only for as long as the deadline allows; what has not completed
// by then is cancelled by closing the socket. Exchanges use the socket in
// non-blocking mode and poll for the reply up to the deadline. Either way no
// call can block for longer than its limit.
#pragma once

#include <chrono>
#include <cstdint>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "protocol/wire.h"
#include "text/ipv4.h"
#include "reply_check.h"
#include "zvterm_sdk.h"

namespace zv {

namespace sdk {
// How a wait on the socket ended.
enum class SocketWait { Done, TimedOut, Lost };
// How a connect ended.
enum class Connection { Made, Refused, TimedOut, Failed };
}  // namespace sdk

class TCZvTerm::Link {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Outcome {
    Replied,   // a well-formed reply to this request; its status is the caller's to judge
    TimedOut,  // no whole reply by the deadline
    Lost,      // reset or closed connection
    Invalid,   // a reply that breaks the protocol
  };
  using Connection = sdk::Connection;
  using Wait = sdk::SocketWait;
  struct Result {
    Outcome outcome = Outcome::Lost;
    proto::Reply reply;
    sdk::ReplyError error = sdk::ReplyError::None;  // for Invalid
  };

  Link();
  ~Link();  // closes without a goodbye
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  Connection Connect(const text::Ipv4Octets& address, std::uint16_t port, Clock::time_point deadline);
  // One request, one reply. A request too long for a frame throws
  // std::length_error before anything is sent.
  Result Exchange(const proto::Request& request, Clock::time_point deadline);
  // The goodbye, as far as it goes in kGoodbyeLimit, then the close.
  void Close() noexcept;

 private:
  template <typename Start>
  asio::error_code Await(Clock::time_point deadline, Start start);
  Wait Send(const proto::Bytes& frame, Clock::time_point deadline);
  Wait Receive(std::uint8_t* data, std::size_t size, Clock::time_point deadline, bool wait_first);
  void Abort() noexcept;

  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::uint32_t next_request_id_ = 1;
};

}  // namespace zv
