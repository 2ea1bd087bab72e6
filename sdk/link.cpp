#include "link.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <asio/read.hpp>
#include <asio/write.hpp>

#include "zvterm_limits.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>

#include <cerrno>
#endif

namespace zv {
namespace {

#ifdef _WIN32
// Windows answers a refused connect by retransmitting the SYN for about two
// seconds before it gives up, even on loopback, where no packet is ever lost
// and a refusal is final. On loopback we turn the retransmissions off
// (SIO_TCP_INITIAL_RTO, Windows 10 and later); on a real network they stay,
// since a lost SYN there is worth retrying within kOpenLimit. Best effort:
// systems without the control keep their default.
void StopSynRetransmissions(SOCKET socket) {
  struct InitialRto {
    unsigned short rtt;
    unsigned char max_syn_retransmissions;
  };
  constexpr DWORD kSioTcpInitialRto = 0x98000011;  // _WSAIOW(IOC_VENDOR, 17)
  InitialRto parameters{0xFFFF /* unspecified */, 0xFE /* no SYN retransmissions */};
  DWORD returned = 0;
  WSAIoctl(socket, kSioTcpInitialRto, &parameters, sizeof parameters, nullptr, 0, &returned,
           nullptr, nullptr);
}

#endif

thread_local WaitHook t_wait_hook;
// When the hook is next due. It carries over from one wait to the next
// within a call, so a peer that sends its reply a byte at a time, each
// within the period, cannot keep the hook from running.
thread_local std::chrono::steady_clock::time_point t_hook_due;

// A call begins: its first wait runs the hook only after one period, so a
// call that completes within it never runs the hook.
void StartWaiting() { t_hook_due = std::chrono::steady_clock::now() + kWaitHookPeriod; }

// Calls this thread's hook when it is due, unless the deadline has already
// passed: a hook never adds to a call's time past its limit. The hook is
// copied first so that one replacing itself does not destroy what is running.
void RunWaitHookIfDue(std::chrono::steady_clock::time_point deadline) {
  const auto now = std::chrono::steady_clock::now();
  if (!t_wait_hook || now >= deadline || now < t_hook_due) return;
  const WaitHook hook = t_wait_hook;
  hook();
  t_hook_due = std::chrono::steady_clock::now() + kWaitHookPeriod;
}

// Where the next piece of a wait ends: the deadline itself without a hook,
// otherwise no later than the hook's next turn.
std::chrono::steady_clock::time_point SliceEnd(std::chrono::steady_clock::time_point deadline) {
  if (!t_wait_hook) return deadline;
  return std::min(deadline, t_hook_due);
}

enum class Direction { Read, Write };

// Waits until the socket can be read (data, the peer's close or an error:
// the read that follows tells which) or written, or the deadline passes.
// The wait goes in slices so that the thread's hook runs between them.
sdk::SocketWait Ready(asio::ip::tcp::socket::native_handle_type socket, Direction direction,
                      std::chrono::steady_clock::time_point deadline) {
  using Wait = sdk::SocketWait;
  for (;;) {
    RunWaitHookIfDue(deadline);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        SliceEnd(deadline) - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (std::chrono::steady_clock::now() >= deadline) return Wait::TimedOut;
      continue;
    }
#ifdef _WIN32
    const SHORT events = direction == Direction::Read ? POLLRDNORM : POLLWRNORM;
    WSAPOLLFD entry{socket, events, 0};
    const int ready = WSAPoll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0) return Wait::Lost;
#else
    const short events = direction == Direction::Read ? POLLIN : POLLOUT;
    pollfd entry{socket, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return Wait::Lost;
#endif
    if (ready > 0) return Wait::Done;
  }
}

bool WouldBlock(const asio::error_code& error) {
  return error == asio::error::would_block || error == asio::error::try_again;
}

}  // namespace

TCZvTerm::Link::Link() : socket_(io_) {}

TCZvTerm::Link::~Link() { Abort(); }

// Runs one asynchronous operation to its end or to the deadline, whichever
// comes first. At the deadline the socket is closed, which completes the
// operation as aborted; running the context once more collects that handler
// so nothing is left pending when the next operation starts.
template <typename Start>
asio::error_code TCZvTerm::Link::Await(Clock::time_point deadline, Start start) {
  std::optional<asio::error_code> result;
  start([&result](const asio::error_code& error, auto&&...) { result = error; });
  io_.restart();
  // In slices, so that the thread's hook runs between them.
  while (!result && Clock::now() < deadline) {
    io_.run_until(SliceEnd(deadline));
    if (!result) RunWaitHookIfDue(deadline);
  }
  if (result) return *result;
  Abort();
  io_.restart();
  io_.run();
  return asio::error::timed_out;
}

TCZvTerm::Link::Connection TCZvTerm::Link::Connect(const text::Ipv4Octets& address,
                                                   std::uint16_t port, Clock::time_point deadline) {
  StartWaiting();
  asio::error_code error;
  socket_.open(asio::ip::tcp::v4(), error);
  if (error) return Connection::Failed;
#ifdef _WIN32
  if (text::IsLoopback(address)) StopSynRetransmissions(socket_.native_handle());
#endif
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4(address), port);
  error = Await(deadline, [&](auto handler) { socket_.async_connect(endpoint, handler); });
  if (error == asio::error::timed_out) return Connection::TimedOut;
  if (error == asio::error::connection_refused) return Connection::Refused;
  if (error) return Connection::Failed;
  // Every request is one small frame answered before the next is sent:
  // Nagle's delay would only add latency.
  socket_.set_option(asio::ip::tcp::no_delay(true), error);
  socket_.non_blocking(true, error);
  return error ? Connection::Failed : Connection::Made;
}

// A request and its reply go over the socket in non-blocking mode, with a
// poll wherever it would block: on loopback an exchange then costs the same
// few system calls as a bare ping-pong, where a run of the io_context costs
// several more. Connect and goodbye keep Asio's asynchronous form.
TCZvTerm::Link::Wait TCZvTerm::Link::Send(const proto::Bytes& frame, Clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < frame.size()) {
    asio::error_code error;
    sent += socket_.write_some(asio::buffer(frame.data() + sent, frame.size() - sent), error);
    if (!error) continue;
    if (!WouldBlock(error)) return Wait::Lost;
    // A request never fills an empty send buffer; should one, the deadline
    // still holds.
    const Wait ready = Ready(socket_.native_handle(), Direction::Write, deadline);
    if (ready != Wait::Done) return ready;
  }
  return Wait::Done;
}

// `wait_first`: nothing can be there yet (the reply's header right after
// the request), so the read starts with the poll rather than with a read
// that would find nothing.
TCZvTerm::Link::Wait TCZvTerm::Link::Receive(std::uint8_t* data, std::size_t size,
                                              Clock::time_point deadline, bool wait_first) {
  std::size_t received = 0;
  bool wait = wait_first;
  while (received < size) {
    if (wait) {
      const Wait ready = Ready(socket_.native_handle(), Direction::Read, deadline);
      if (ready != Wait::Done) return ready;
    }
    asio::error_code error;
    received += socket_.read_some(asio::buffer(data + received, size - received), error);
    if (error && !WouldBlock(error)) return Wait::Lost;
    wait = true;
  }
  return Wait::Done;
}

TCZvTerm::Link::Result TCZvTerm::Link::Invalid(Result result, sdk::ReplyError error) {
  Abort();
  result.outcome = Outcome::Invalid;
  result.error = error;
  return result;
}

TCZvTerm::Link::Result TCZvTerm::Link::Transact(const proto::Bytes& frame, std::uint8_t type,
                                                std::uint32_t request_id, std::uint8_t version,
                                                std::uint32_t max_payload, Clock::time_point deadline) {
  Result result;
  auto lost = [&](Wait wait) {
    Abort();
    result.outcome = wait == Wait::TimedOut ? Outcome::TimedOut : Outcome::Lost;
    return result;
  };
  if (const Wait sent = Send(frame, deadline); sent != Wait::Done) return lost(sent);

  std::array<std::uint8_t, proto::kHeaderSize> header{};
  if (const Wait got = Receive(header.data(), header.size(), deadline, true); got != Wait::Done)
    return lost(got);
  std::uint32_t payload_length = 0;
  const sdk::ReplyError error =
      sdk::CheckReplyHeader(type, request_id, header, payload_length, version, max_payload);
  if (error != sdk::ReplyError::None) return Invalid(std::move(result), error);
  proto::Bytes payload(payload_length);
  if (const Wait got = Receive(payload.data(), payload.size(), deadline, false); got != Wait::Done)
    return lost(got);
  if (seal_) {
    // Nothing of a sealed reply is looked at before its check passes.
    if (!seal_->Open(header.data(), payload, result.payload))
      return Invalid(std::move(result), sdk::ReplyError::BadSeal);
  } else {
    result.payload = std::move(payload);
  }
  last_reply_header_.assign(header.begin(), header.end());
  result.outcome = Outcome::Replied;
  return result;
}

TCZvTerm::Link::Result TCZvTerm::Link::ExchangePayload(std::uint8_t type, const proto::Bytes& payload,
                                                       Clock::time_point deadline) {
  StartWaiting();
  const std::uint32_t request_id = next_request_id_;
  // Either throws std::length_error for a payload too long, before anything is sent.
  const proto::Bytes frame = seal_ ? seal_->Seal(type, request_id, payload) : proto::EncodeFrame(type, request_id, payload);
  ++next_request_id_;
  return seal_ ? Transact(frame, type, request_id, keylink::kKeyedVersion, keylink::kMaxSealedPayload, deadline)
               : Transact(frame, type, request_id, proto::kProtocolVersion, proto::kMaxPayload, deadline);
}

TCZvTerm::Link::Result TCZvTerm::Link::Exchange(const proto::Request& request, Clock::time_point deadline) {
  Result result = ExchangePayload(static_cast<std::uint8_t>(request.type), proto::EncodeRequestPayload(request),
                                  deadline);
  if (result.outcome != Outcome::Replied) return result;
  std::optional<proto::Reply> reply = proto::DecodeReplyPayload(request.type, result.payload);
  if (!reply) return Invalid(std::move(result), sdk::ReplyError::BadPayload);
  result.reply = std::move(*reply);
  return result;
}

TCZvTerm::Link::HelloResult TCZvTerm::Link::Hello(const proto::Request& hello, bool keyed,
                                                  Clock::time_point deadline) {
  StartWaiting();
  const std::uint32_t request_id = next_request_id_++;
  const proto::Bytes frame = proto::EncodeRequest(request_id, hello);
  HelloResult result;
  static_cast<Result&>(result) = Transact(frame, static_cast<std::uint8_t>(proto::MsgType::Hello), request_id,
                                          proto::kProtocolVersion, proto::kMaxPayload, deadline);
  if (result.outcome != Outcome::Replied) return result;
  // Only a keyed terminal's welcome to a keyed Hello has the version 2 layout.
  if (keyed) {
    std::optional<keylink::HelloReplyV2> v2 = keylink::DecodeHelloReplyV2(result.payload);
    if (v2 && v2->reply.status == proto::Status::Ok && v2->reply.version == keylink::kKeyedVersion) {
      result.reply = std::move(v2->reply);
      result.v2 = std::move(v2->fields);
      result.prologue = keylink::Prologue(frame, last_reply_header_);
      result.prologue.insert(result.prologue.end(), result.payload.begin(), result.payload.end());
      return result;
    }
  }
  std::optional<proto::Reply> reply = proto::DecodeReplyPayload(proto::MsgType::Hello, result.payload);
  if (!reply) {
    static_cast<Result&>(result) = Invalid(std::move(result), sdk::ReplyError::BadPayload);
    return result;
  }
  result.reply = std::move(*reply);
  return result;
}

TCZvTerm::Link::Handshake TCZvTerm::Link::KeyedHandshake(const keyed::Key& key, const proto::Bytes& prologue,
                                                         Clock::time_point deadline) {
  StartWaiting();
  keyed::LinkInitiator initiator(key, prologue);
  proto::Bytes first;
  if (initiator.WriteFirst({}, first) != keyed::LinkError::None) return Handshake::Invalid;
  const std::uint32_t request_id = next_request_id_++;
  const Result result = Transact(keylink::EncodeKeyedFrame(keylink::kHandshake, request_id, first),
                                 keylink::kHandshake, request_id, keylink::kKeyedVersion,
                                 keylink::kMaxSealedPayload, deadline);
  if (result.outcome == Outcome::TimedOut) return Handshake::TimedOut;
  if (result.outcome == Outcome::Lost) return Handshake::Lost;
  if (result.outcome != Outcome::Replied) return Handshake::Invalid;
  const proto::Bytes& payload = result.payload;
  const std::uint16_t status = payload.size() >= 2 ? static_cast<std::uint16_t>(payload[0] << 8 | payload[1]) : 0xFFFF;
  if (status == keylink::kWrongKey && payload.size() == 2) {
    Abort();
    return Handshake::WrongKey;
  }
  if (status != 0 || payload.size() != 2 + keylink::kHandshakeMessageSize) {
    Abort();
    return Handshake::Invalid;
  }
  proto::Bytes ignored;
  const proto::Bytes second(payload.begin() + 2, payload.end());
  // A terminal that cannot seal message 2 with the key does not hold it.
  if (initiator.ReadSecond(second, ignored) != keyed::LinkError::None) {
    Abort();
    return Handshake::WrongKey;
  }
  seal_.emplace(*initiator.TakeChannel());
  return Handshake::Keyed;
}

void TCZvTerm::Link::Close() noexcept {
  if (socket_.is_open()) {
    StartWaiting();
    try {
      const auto type = static_cast<std::uint8_t>(proto::MsgType::Goodbye);
      const std::uint32_t request_id = next_request_id_++;
      const proto::Bytes frame = seal_ ? seal_->Seal(type, request_id, {}) : proto::EncodeFrame(type, request_id, {});
      Await(Clock::now() + sdk::kGoodbyeLimit,
            [&](auto handler) { asio::async_write(socket_, asio::buffer(frame), handler); });
      asio::error_code ignored;
      socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    } catch (...) {
      // Closing never fails: whatever went wrong, the socket goes below.
    }
  }
  Abort();
}

void SetWaitHook(WaitHook hook) { t_wait_hook = std::move(hook); }

void TCZvTerm::Link::Abort() noexcept {
  asio::error_code ignored;
  socket_.close(ignored);
}

}  // namespace zv
