/*
 * Wraps one asio TCP socket so that every connect, write and read runs on a private io_context and
 * is bounded by a deadline. Impl keeps the bytes received but not yet handed out in buffer.
 * ReadFrame waits for a whole header, decodes it, then waits for the payload it announces, leaving
 * any later bytes for the next call. peer_closed, set when a read ends in an error, makes Ended
 * report Closed instead of Timeout; Close clears both so the Probe can connect again.
 */
#include "probe.h"

#include <asio.hpp>

#include <array>
#include <cstdio>

namespace zv::conform {

using asio::ip::tcp;

struct Probe::Impl {
  asio::io_context io;
  tcp::socket socket{io};
  proto::Bytes buffer;  // bytes received and not yet handed out
  bool peer_closed = false;

  // Runs the one pending operation until it completes or the deadline
  // passes; on the deadline the operation is cancelled and reaped, so the
  // socket is reusable. Returns whether it completed in time.
  bool RunUntil(Clock::time_point deadline, const bool& done) {
    // restart is needed because run_until returns with the context stopped, and a stopped context
    // runs nothing.
    io.restart();
    io.run_until(deadline);
    if (done) return true;
    std::error_code ignored;
    // On the deadline, the pending handler still refers to the caller's locals (done, error,
    // count). Cancelling and then running the context to the end lets the handler finish with an
    // aborted error before those locals go away.
    socket.cancel(ignored);
    io.restart();
    io.run();
    return false;
  }

  // Reads more bytes into the buffer. False on the deadline or a close.
  bool ReadMore(Clock::time_point deadline) {
    if (peer_closed || !socket.is_open()) return false;
    // At most 16384 bytes per read; anything more stays in the socket for the next call.
    std::array<std::uint8_t, 16384> chunk{};
    bool done = false;
    std::error_code error;
    std::size_t count = 0;
    socket.async_read_some(asio::buffer(chunk), [&](const std::error_code& ec, std::size_t n) {
      done = true;
      error = ec;
      count = n;
    });
    if (!RunUntil(deadline, done)) return false;
    buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(count));
    // Any error, end of stream included, counts as the peer gone, and later calls return false at
    // once.
    if (error) peer_closed = true;
    // False when nothing came, so the loops waiting on the buffer stop.
    return count > 0;
  }

  Received Take(std::size_t size, Got what, Clock::time_point start) {
    Received received;
    received.what = what;
    received.raw.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
    received.took = std::chrono::duration_cast<Ms>(Clock::now() - start);
    return received;
  }

  Received ReadFrame(Ms limit, std::uint8_t version = proto::kProtocolVersion,
                     std::uint32_t max_payload = proto::kMaxPayload) {
    const auto start = Clock::now();
    const auto deadline = start + limit;
    while (buffer.size() < proto::kHeaderSize) {
      if (!ReadMore(deadline)) return Ended(start);
    }
    proto::Header header;
    if (proto::DecodeHeader(buffer.data(), header, version, max_payload) != proto::HeaderError::None) {
      // Only kHeaderSize bytes are taken; anything after them stays buffered for the next read.
      return Take(proto::kHeaderSize, Got::BadHeader, start);
    }
    // whole counts from the start of the buffer: a 10-byte payload needs kHeaderSize + 10 buffered
    // bytes before the frame is taken.
    const std::size_t whole = proto::kHeaderSize + header.payload_length;
    while (buffer.size() < whole) {
      if (!ReadMore(deadline)) return Ended(start);
    }
    Received received = Take(whole, Got::Frame, start);
    received.header = header;
    return received;
  }

  // The deadline passed or the peer closed before a whole frame: what
  // arrived is kept in raw so that a failure can show it.
  Received Ended(Clock::time_point start) {
    // Every buffered byte goes into raw, including a partial header or frame, and the buffer is
    // left empty.
    Received received = Take(buffer.size(), peer_closed ? Got::Closed : Got::Timeout, start);
    return received;
  }
};

Probe::Probe() : impl_(std::make_unique<Impl>()) {}
Probe::~Probe() { Close(); }

bool Probe::Connect(const Target& target, Ms limit, const std::string& source) {
  std::error_code error;
  const auto address = asio::ip::make_address_v4(target.address, error);
  // Only IPv4 text addresses are accepted; anything else fails before the socket is touched.
  if (error) return false;
  if (!source.empty()) {
    const auto local = asio::ip::make_address_v4(source, error);
    if (!error) impl_->socket.open(tcp::v4(), error);
    // Port 0 lets the system pick the local port; only the address is fixed.
    if (!error) impl_->socket.bind(tcp::endpoint(local, 0), error);
    if (error) {
      Close();
      return false;
    }
  }
  bool done = false;
  impl_->socket.async_connect(tcp::endpoint(address, target.port), [&](const std::error_code& ec) {
    done = true;
    error = ec;
  });
  if (!impl_->RunUntil(Clock::now() + limit, done) || error) {
    Close();
    return false;
  }
  // no_delay sends each small frame at once instead of holding it back to merge with later writes.
  impl_->socket.set_option(tcp::no_delay(true), error);
  return true;
}

bool Probe::Send(const proto::Bytes& bytes, Ms limit) {
  if (!impl_->socket.is_open()) return false;
  bool done = false;
  std::error_code error;
  asio::async_write(impl_->socket, asio::buffer(bytes), [&](const std::error_code& ec, std::size_t) {
    done = true;
    error = ec;
  });
  return impl_->RunUntil(Clock::now() + limit, done) && !error;
}

Received Probe::ReadFrame(Ms limit) { return impl_->ReadFrame(limit, proto::kProtocolVersion, proto::kMaxPayload); }

Received Probe::ReadFrame(Ms limit, std::uint8_t version, std::uint32_t max_payload) {
  return impl_->ReadFrame(limit, version, max_payload);
}

Received Probe::WaitClose(Ms limit) {
  const auto start = Clock::now();
  const auto deadline = start + limit;
  // Stops on the first bytes, on the close, or at the deadline (ReadMore false while the peer is
  // still open).
  while (impl_->buffer.empty() && !impl_->peer_closed) {
    if (!impl_->ReadMore(deadline) && !impl_->peer_closed) break;
  }
  if (impl_->buffer.empty()) return impl_->Ended(start);
  // Something came instead of the close: show it as a frame if it is one.
  Received received = impl_->ReadFrame(std::chrono::duration_cast<Ms>(Ms(200)));
  // Bytes came instead of the close, so a partial frame is reported as Frame, never as Closed or
  // Timeout; a BadHeader is kept as it is.
  if (received.what == Got::Timeout || received.what == Got::Closed) received.what = Got::Frame;
  return received;
}

void Probe::Close() {
  std::error_code ignored;
  if (impl_->socket.is_open()) {
    impl_->socket.shutdown(tcp::socket::shutdown_both, ignored);
    impl_->socket.close(ignored);
  }
  impl_->buffer.clear();
  // Reset so the same Probe can Connect again from a clean state.
  impl_->peer_closed = false;
}

std::string Hex(const proto::Bytes& bytes, std::size_t most) {
  std::string text;
  char two[4];
  for (std::size_t i = 0; i < bytes.size() && i < most; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    if (!text.empty()) text += ' ';
    text += two;
  }
  // Past most bytes, the text is cut and the full count is added: 60 bytes with most 48 show 48
  // pairs and then " ... (60 bytes)".
  if (bytes.size() > most) text += " ... (" + std::to_string(bytes.size()) + " bytes)";
  return text;
}

}  // namespace zv::conform
