/*
 * Runs a loopback TCP server on its own thread that reads whole frames, records each and writes
 * back what the test's script returns. Each accepted socket gets a Connection that loops through
 * header, payload, record and answer, then reads again unless the answer closes or a write fails.
 * Pending handlers keep a Connection alive through shared_from_this; the peer keeps only weak
 * pointers, so the destructor can close those still open. Frames and the connection count are
 * shared with the test under mutex_.
 */
#include "fake_peer.h"

#include <array>
#include <chrono>

#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

namespace zv::test {

PeerAction Answer(const PeerFrame& frame, const proto::Reply& reply) {
  return PeerAction{proto::EncodeReply(frame.Type(), frame.header.request_id, reply), false};
}

PeerAction TerminalAnswer(const PeerFrame& frame, const std::string& text) {
  proto::Reply reply;
  // Goodbye gets no reply: an empty send, then the connection is closed.
  if (frame.Type() == proto::MsgType::Goodbye) return PeerAction{{}, true};
  if (frame.Type() == proto::MsgType::Hello) {
    reply.version = proto::kProtocolVersion;
    reply.text = "fake terminal";
  } else {
    reply.text = text;
  }
  return Answer(frame, reply);
}

class FakePeer::Connection : public std::enable_shared_from_this<FakePeer::Connection> {
 public:
  Connection(FakePeer& peer, asio::ip::tcp::socket socket)
      : peer_(peer), socket_(std::move(socket)) {}

  void Start() {
    // The on_connect bytes, if any, go out before the first read, and the read loop starts after
    // they are written.
    if (peer_.on_connect_.empty()) return ReadHeader();
    Send(PeerAction{peer_.on_connect_, false});
  }
  void Close() {
    asio::error_code ignored;
    socket_.close(ignored);
  }

 private:
  void ReadHeader() {
    asio::async_read(socket_, asio::buffer(header_),
                     [self = shared_from_this()](asio::error_code error, std::size_t) {
                       if (!error) self->OnHeader();
                     });
  }
  void OnHeader() {
    if (proto::DecodeHeader(header_.data(), frame_.header) != proto::HeaderError::None)
      return Close();
    // Sized from the header's payload length, so the next read completes only with the whole
    // payload.
    frame_.payload.assign(frame_.header.payload_length, 0);
    asio::async_read(socket_, asio::buffer(frame_.payload),
                     [self = shared_from_this()](asio::error_code error, std::size_t) {
                       if (!error) self->OnFrame();
                     });
  }
  void OnFrame() {
    // Recorded before the script runs, so a test sees the frame even when the answer closes the
    // link.
    peer_.Record(frame_);
    Send(peer_.script_(frame_));
  }
  void Send(PeerAction action) {
    // Kept as a member so the bytes outlive the asynchronous write.
    action_ = std::move(action);
    asio::async_write(socket_, asio::buffer(action_.send),
                      [self = shared_from_this()](asio::error_code error, std::size_t) {
                        if (error || self->action_.close) return self->Close();
                        self->ReadHeader();
                      });
  }

  FakePeer& peer_;
  asio::ip::tcp::socket socket_;
  std::array<std::uint8_t, proto::kHeaderSize> header_{};
  PeerFrame frame_;
  PeerAction action_;
};

FakePeer::FakePeer(const std::string& address, Script script, proto::Bytes on_connect)
    : script_(std::move(script)), on_connect_(std::move(on_connect)), acceptor_(io_) {
  // Port 0 lets the system pick a free port, read back once bound.
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4(address), 0);
  acceptor_.open(endpoint.protocol());
  acceptor_.bind(endpoint);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  Accept();
  // Started after the first accept is pending; run() with no pending work would return at once.
  thread_ = std::thread([this] { io_.run(); });
}

FakePeer::~FakePeer() {
  // Posted so the acceptor, open_ and sockets are touched only on the io thread. Once they are
  // closed, their handlers end without new work, run() returns, and the join completes.
  asio::post(io_, [this] {
    asio::error_code ignored;
    acceptor_.close(ignored);
    for (auto& weak : open_)
      if (auto connection = weak.lock()) connection->Close();
  });
  thread_.join();
}

void FakePeer::Accept() {
  acceptor_.async_accept([this](asio::error_code error, asio::ip::tcp::socket socket) {
    if (error) return;
    auto connection = std::make_shared<Connection>(*this, std::move(socket));
    {
      std::lock_guard lock(mutex_);
      ++connections_;
    }
    open_.push_back(connection);
    connection->Start();
    Accept();
  });
}

void FakePeer::Record(const PeerFrame& frame) {
  std::lock_guard lock(mutex_);
  frames_.push_back(frame);
}

std::vector<PeerFrame> FakePeer::Frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

int FakePeer::Connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool FakePeer::AwaitFrames(std::size_t count) const {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    if (Frames().size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace zv::test
