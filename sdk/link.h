// One TCP connection to a terminal, with every wait bounded by a deadline.
// Connect and goodbye run Asio's asynchronous operations on a private
// io_context only for as long as the deadline allows; what has not completed
// by then is cancelled by closing the socket. Exchanges use the socket in
// non-blocking mode and poll for the reply up to the deadline. Either way no
// call can block for longer than its limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "keylink/keyed_frames.h"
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
    proto::Bytes payload;  // the reply's payload (opened, on a keyed link)
  };
  // The Hello's answer, with what a keyed handshake needs of it.
  struct HelloResult : Result {
    std::optional<keylink::HelloV2> v2;  // a keyed terminal's fields (status 0, version 2)
    proto::Bytes prologue;               // both Hello frames, as sent
  };
  enum class Handshake { Keyed, WrongKey, TimedOut, Lost, Invalid };

  Link();
  ~Link();  // closes without a goodbye
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  Connection Connect(const text::Ipv4Octets& address, std::uint16_t port, Clock::time_point deadline);
  // One request, one reply. A request too long for a frame throws
  // std::length_error before anything is sent.
  Result Exchange(const proto::Request& request, Clock::time_point deadline);
  // A request of a type protocol/wire.h does not decode (version 2's), as
  // its payload; the reply's payload comes back undecoded. Sealed on a
  // keyed link like every frame.
  Result ExchangePayload(std::uint8_t type, const proto::Bytes& payload, Clock::time_point deadline);
  // The first exchange. `keyed`: a version 2 Hello, whose reply of status 0
  // and version 2 carries the version 2 fields.
  HelloResult Hello(const proto::Request& hello, bool keyed, Clock::time_point deadline);
  // After a keyed Hello: the Noise handshake with `key`; on Keyed every
  // later frame is sealed.
  Handshake KeyedHandshake(const keyed::Key& key, const proto::Bytes& prologue, Clock::time_point deadline);
  bool Keyed() const { return seal_.has_value(); }
  // The goodbye, as far as it goes in kGoodbyeLimit, then the close.
  void Close() noexcept;

 private:
  template <typename Start>
  asio::error_code Await(Clock::time_point deadline, Start start);
  // Sends a whole frame and reads the reply frame to it: its header checked
  // for `version` and a payload of at most `max_payload`.
  Result Transact(const proto::Bytes& frame, std::uint8_t type, std::uint32_t request_id, std::uint8_t version,
                  std::uint32_t max_payload, Clock::time_point deadline);
  Result Invalid(Result result, sdk::ReplyError error);
  Wait Send(const proto::Bytes& frame, Clock::time_point deadline);
  Wait Receive(std::uint8_t* data, std::size_t size, Clock::time_point deadline, bool wait_first);
  void Abort() noexcept;

  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::uint32_t next_request_id_ = 1;
  std::optional<keylink::FrameSeal> seal_;  // once a keyed handshake is done
  proto::Bytes last_reply_header_;          // for the prologue: the Hello reply's header
};

}  // namespace zv
