// A raw TCP peer for the SDK's tests: it speaks just enough of the framing
// to read whole requests and answers each from a script, so a test can make
// it behave like a terminal, a broken terminal or no terminal at all.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "protocol/wire.h"

namespace zv::test {

struct PeerFrame {
  proto::Header header;
  proto::Bytes payload;
  proto::MsgType Type() const { return static_cast<proto::MsgType>(header.type); }
};

struct PeerAction {
  proto::Bytes send;   // written as it is
  bool close = false;  // then the connection is closed
};

// What a well-behaved terminal would answer: Hello accepted, everything
// else ok, with `text` where the reply carries one.
PeerAction TerminalAnswer(const PeerFrame& frame, const std::string& text = "text");
PeerAction Answer(const PeerFrame& frame, const proto::Reply& reply);

class FakePeer {
 public:
  using Script = std::function<PeerAction(const PeerFrame&)>;

  // Listens on address (a loopback address of the test's own) at a free port.
  FakePeer(const std::string& address, Script script, proto::Bytes on_connect = {});
  ~FakePeer();
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  std::int32_t Port() const { return port_; }
  std::vector<PeerFrame> Frames() const;
  int Connections() const;
  // Waits (briefly) until at least `count` frames arrived: the SDK's Goodbye
  // gets no reply, so the test cannot know when it has landed otherwise.
  bool AwaitFrames(std::size_t count) const;

 private:
  class Connection;
  void Accept();
  void Record(const PeerFrame& frame);

  Script script_;
  proto::Bytes on_connect_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::int32_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<PeerFrame> frames_;
  int connections_ = 0;
  std::vector<std::weak_ptr<Connection>> open_;
  std::thread thread_;
};

}  // namespace zv::test
