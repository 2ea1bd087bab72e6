/*
 * Builds the requests the tests send and drives one client socket, where each Asio operation runs
 * on a private io_context for at most a given time. Connect, Send, ReadFrame and SeesClose all go
 * through RunBounded. Call pairs one Send with one ReadFrame and keeps the reply only when its id
 * and type match the request. Link is Connect followed by a Hello call. Request ids come from
 * next_id_ and keep growing across reconnects of the same client. The file and terminal helpers
 * the tests share are at the end.
 */
#include "raw_client.h"

#include <asio.hpp>

#include <fstream>
#include <sstream>

namespace zv::term::testing {

using asio::ip::tcp;

namespace {

// Sets only the type and the machine number; each builder below adds its own fields on top.
proto::Request Addressed(proto::MsgType type, std::uint32_t machine) {
  proto::Request request;
  request.type = type;
  request.machine = machine;
  return request;
}

}  // namespace

proto::Request Hello(std::uint16_t version) {
  proto::Request request;
  request.type = proto::MsgType::Hello;
  request.version = version;
  request.client = "raw test client";
  return request;
}

proto::Request Goodbye() {
  proto::Request request;
  request.type = proto::MsgType::Goodbye;
  return request;
}

proto::Request SetEnabled(bool enabled, std::uint32_t machine) {
  auto request = Addressed(proto::MsgType::SetEnabled, machine);
  request.enabled = enabled;
  return request;
}

proto::Request WriteOption(std::string key, std::string value, std::uint32_t machine) {
  auto request = Addressed(proto::MsgType::WriteOption, machine);
  request.key = std::move(key);
  request.value = std::move(value);
  return request;
}

proto::Request ReadOption(std::string key, std::uint32_t machine) {
  auto request = Addressed(proto::MsgType::ReadOption, machine);
  request.key = std::move(key);
  return request;
}

proto::Request Restart(std::uint32_t machine) {
  return Addressed(proto::MsgType::Restart, machine);
}

proto::Request ReadInfo(proto::InfoItem item, std::uint32_t machine) {
  auto request = Addressed(proto::MsgType::ReadInfo, machine);
  request.item = item;
  return request;
}

std::optional<proto::Reply> DecodeReply(const Frame& frame) {
  // Clearing kReplyBit gives back the request type, so the payload is decoded as the reply to that
  // kind of request.
  const auto type = static_cast<proto::MsgType>(frame.header.type & ~proto::kReplyBit);
  return proto::DecodeReplyPayload(type, frame.payload);
}

class RawClient::Impl {
 public:
  // Runs one asynchronous operation to its end or the limit, whichever is
  // first; on the limit the socket is closed, which ends the operation.
  template <typename Start>
  std::error_code RunBounded(Ms limit, Start start) {
    // would_block stands for "not finished yet". The handler overwrites it with the operation's
    // own code, which is an empty code on success.
    std::error_code result = asio::error::would_block;
    start([&result](const std::error_code& ec, auto&&...) { result = ec; });
    // Without restart, a context stopped by an earlier run_for would return at once and the
    // operation would never progress.
    io.restart();
    io.run_for(limit);
    if (result == asio::error::would_block) {
      std::error_code ignored;
      // Closing the socket cancels the pending operation. run() then lets its handler finish
      // before result is set and returned, so the handler never writes to result after this
      // function has returned.
      socket.close(ignored);
      io.restart();
      io.run();
      result = asio::error::timed_out;
    }
    return result;
  }

  bool ReadExactly(std::uint8_t* data, std::size_t size, Ms limit) {
    // async_read completes only when all size bytes are in, so a short read ends as an error or a
    // timeout.
    return !RunBounded(limit, [&](auto handler) {
      asio::async_read(socket, asio::buffer(data, size), handler);
    });
  }

  asio::io_context io;
  tcp::socket socket{io};
};

RawClient::RawClient() : impl_(std::make_unique<Impl>()) {}
RawClient::~RawClient() = default;

bool RawClient::Connect(const Endpoint& endpoint, Ms limit) {
  const tcp::endpoint target(asio::ip::make_address_v4(endpoint.address), endpoint.port);
  std::error_code ignored;
  // Closing any earlier socket lets one client connect again; the close error is ignored.
  impl_->socket.close(ignored);
  return !impl_->RunBounded(limit, [&](auto handler) { impl_->socket.async_connect(target, handler); });
}

bool RawClient::Send(const proto::Bytes& bytes, Ms limit) {
  return !impl_->RunBounded(limit, [&](auto handler) {
    asio::async_write(impl_->socket, asio::buffer(bytes), handler);
  });
}

std::optional<Frame> RawClient::ReadFrame(Ms limit) {
  // One deadline covers both the header and the payload, so the payload read gets only what is
  // left of limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::uint8_t header_bytes[proto::kHeaderSize];
  if (!impl_->ReadExactly(header_bytes, sizeof header_bytes, limit)) return std::nullopt;
  Frame frame;
  if (proto::DecodeHeader(header_bytes, frame.header) != proto::HeaderError::None) {
    frame.malformed = true;  // its length cannot be trusted: the header is all there is
    return frame;
  }
  frame.payload.resize(frame.header.payload_length);
  const auto left = std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now());
  // An empty payload needs no read. The floor of 1 ms keeps the bound positive when the header
  // used up the whole limit.
  if (!frame.payload.empty() &&
      !impl_->ReadExactly(frame.payload.data(), frame.payload.size(), std::max(left, Ms(1))))
    return std::nullopt;
  return frame;
}

bool RawClient::SeesClose(Ms limit) {
  std::uint8_t byte = 0;
  const auto ec = impl_->RunBounded(limit, [&](auto handler) {
    impl_->socket.async_read_some(asio::buffer(&byte, 1), handler);
  });
  // A timeout does not count as a close, and a byte that arrives gives no error, so both return
  // false. End of stream or a reset returns true.
  return ec && ec != asio::error::timed_out;
}

std::optional<proto::Reply> RawClient::Call(const proto::Request& request, Ms limit) {
  // The id is taken before sending, so a failed call still uses one up.
  const std::uint32_t id = next_id_++;
  if (!Send(proto::EncodeRequest(id, request), limit)) return std::nullopt;
  const auto frame = ReadFrame(limit);
  // The frame must carry this request's id and its type with kReplyBit set; anything else gives
  // nullopt, as a malformed header does.
  if (!frame || frame->malformed || frame->header.request_id != id ||
      frame->header.type != (static_cast<std::uint8_t>(request.type) | proto::kReplyBit))
    return std::nullopt;
  return DecodeReply(*frame);
}

bool RawClient::Link(const Endpoint& endpoint) {
  if (!Connect(endpoint)) return false;
  const auto reply = Call(Hello());
  return reply && reply->status == proto::Status::Ok;
}

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// at(0) throws std::out_of_range when the terminal lists no endpoint.
Endpoint FirstEndpoint(const Terminal& terminal) { return terminal.ListeningEndpoints().at(0); }

std::string StartError(Terminal& terminal) {
  // Only std::runtime_error is turned into text; any other exception reaches the test.
  try {
    terminal.Start();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "started";
}

}  // namespace zv::term::testing
