/*
 * Plays three kinds of misbehaving client against a terminal over loopback and grades its
 * response, and also offers a single handshake probe for flood tests. RunHostile connects, bounds
 * the socket by the target's limit and hands it to one scenario. Each scenario builds frames with
 * the protocol library and reads replies through the SDK's reply checks. A scenario ends Behaved
 * when the terminal replies ok or closes the connection, and TurnedAway on a busy reply. Anything
 * else gives Unanswered or LeftOpen.
 */
#include "hostile.h"

#include <array>
#include <optional>
#include <thread>

#include "protocol/wire.h"
#include "sdk/reply_check.h"
#include "raw_socket.h"

namespace zv::load {
namespace {

using proto::Bytes;
using proto::MsgType;

// The handshake every scenario and the flood probe begin with; the caller picks the request id.
Bytes HelloFrame(std::uint32_t id) {
  proto::Request hello;
  hello.type = MsgType::Hello;
  hello.version = proto::kProtocolVersion;
  hello.client = "zvload hostile";
  return proto::EncodeRequest(id, hello);
}

Bytes ReadInfoFrame(std::uint32_t id) {
  proto::Request request;
  request.type = MsgType::ReadInfo;
  // Asks machine 1 for its serial number; only the reply's status is judged, never its content.
  request.machine = 1;
  request.item = proto::InfoItem::SerialNumber;
  return proto::EncodeRequest(id, request);
}

// The reply to `type` #id, if one well-formed reply arrives in time.
std::optional<proto::Reply> AwaitReply(const Socket& socket, MsgType type, std::uint32_t id) {
  // Reads the fixed-size header first and checks that it replies to this type and id, which also
  // yields the payload length. Only then does it allocate and read that many bytes. A short read,
  // a timeout or a failed check gives nothing.
  std::array<std::uint8_t, proto::kHeaderSize> header{};
  if (!socket.ReceiveAll(header.data(), header.size())) return std::nullopt;
  std::uint32_t length = 0;
  if (sdk::CheckReplyHeader(type, id, header, length) != sdk::ReplyError::None) return std::nullopt;
  Bytes payload(length);
  if (!socket.ReceiveAll(payload.data(), payload.size())) return std::nullopt;
  sdk::CheckedReply checked = sdk::CheckReply(type, id, header, payload);
  if (checked.error != sdk::ReplyError::None) return std::nullopt;
  return checked.reply;
}

// One byte per send, with a sleep after each, so a 20-byte frame takes at least 20 gaps; a failed
// send stops with false.
bool SendSlowly(const Socket& socket, const Bytes& frame, std::chrono::milliseconds gap) {
  for (std::uint8_t byte : frame) {
    if (!socket.SendAll(&byte, 1)) return false;
    std::this_thread::sleep_for(gap);
  }
  return true;
}

// The outcome of a request whose well-formed reply must be ok; busy is the
// terminal's right answer to a handshake beyond its capacity.
HostileOutcome Judge(const std::optional<proto::Reply>& reply) {
  if (!reply) return HostileOutcome::Unanswered;
  if (reply->status == proto::Status::Busy) return HostileOutcome::TurnedAway;
  // Any status other than ok or busy counts as unanswered.
  return reply->status == proto::Status::Ok ? HostileOutcome::Behaved : HostileOutcome::Unanswered;
}

HostileOutcome Closed(const Socket& socket) {
  // Behaved only when AwaitClose reports that the terminal closed the connection.
  return socket.AwaitClose() ? HostileOutcome::Behaved : HostileOutcome::LeftOpen;
}

HostileOutcome SlowSender(const Socket& socket, const HostileTarget& target) {
  // Hello and then ReadInfo go over the same connection, both trickled byte by byte; a busy or
  // missing hello reply ends the scenario here.
  if (!SendSlowly(socket, HelloFrame(1), target.byte_gap)) return HostileOutcome::Unanswered;
  const HostileOutcome hello = Judge(AwaitReply(socket, MsgType::Hello, 1));
  if (hello != HostileOutcome::Behaved) return hello;
  if (!SendSlowly(socket, ReadInfoFrame(2), target.byte_gap)) return HostileOutcome::Unanswered;
  return Judge(AwaitReply(socket, MsgType::ReadInfo, 2));
}

HostileOutcome Garbage(const Socket& socket, std::mt19937& random) {
  // Between 64 and 512 uniform random bytes from the caller's generator, so the same seed
  // reproduces the same junk.
  std::uniform_int_distribution<int> length(64, 512), byte(0, 255);
  Bytes junk(static_cast<std::size_t>(length(random)));
  for (auto& b : junk) b = static_cast<std::uint8_t>(byte(random));
  junk[0] = 'G';  // never the magic, so the very first header is bad
  // The terminal may close before it has read everything: a failed send is
  // the close arriving early, not a fault.
  socket.SendAll(junk.data(), junk.size());
  return Closed(socket);
}

// After a good handshake, sends only a header that claims 0xFFFFFFFF payload bytes and no payload
// at all. The terminal passes only by closing the connection rather than waiting for that payload.
HostileOutcome Oversize(const Socket& socket) {
  const Bytes hello = HelloFrame(1);
  if (!socket.SendAll(hello.data(), hello.size())) return HostileOutcome::Unanswered;
  const HostileOutcome answer = Judge(AwaitReply(socket, MsgType::Hello, 1));
  if (answer != HostileOutcome::Behaved) return answer;
  std::array<std::uint8_t, proto::kHeaderSize> header{};
  proto::Header huge;
  huge.type = static_cast<std::uint8_t>(MsgType::WriteOption);
  huge.request_id = 2;
  huge.payload_length = 0xFFFFFFFF;
  proto::EncodeHeader(huge, header.data());
  // As in Garbage, the send's result is not checked; only the close decides the outcome.
  socket.SendAll(header.data(), header.size());
  return Closed(socket);
}

}  // namespace

// "?" covers a value outside the enum.
const char* HostileName(Hostile kind) {
  switch (kind) {
    case Hostile::SlowSender: return "slow sender";
    case Hostile::Garbage: return "garbage";
    case Hostile::Oversize: return "oversize length";
  }
  return "?";
}

const char* HostileOutcomeName(HostileOutcome outcome) {
  switch (outcome) {
    case HostileOutcome::Behaved: return "handled";
    case HostileOutcome::TurnedAway: return "turned away busy";
    case HostileOutcome::Unanswered: return "UNANSWERED";
    case HostileOutcome::LeftOpen: return "LEFT OPEN";
    case HostileOutcome::NoConnection: return "NOT CONNECTED";
  }
  return "?";
}

HostileOutcome RunHostile(Hostile kind, const HostileTarget& target, std::mt19937& random) {
  const Socket socket = ConnectLoopback(target.address, target.port);
  if (!socket.valid()) return HostileOutcome::NoConnection;
  // Bounds the scenario's socket waits by target.limit, so a silent terminal ends as Unanswered or
  // LeftOpen instead of stalling the run.
  socket.SetTimeout(target.limit);
  switch (kind) {
    case Hostile::SlowSender: return SlowSender(socket, target);
    case Hostile::Garbage: return Garbage(socket, random);
    case Hostile::Oversize: return Oversize(socket);
  }
  return HostileOutcome::Unanswered;
}

const char* FloodAnswerName(FloodAnswer answer) {
  switch (answer) {
    case FloodAnswer::Busy: return "busy";
    case FloodAnswer::Served: return "served";
    case FloodAnswer::Refused: return "refused";
    case FloodAnswer::Nothing: return "no answer";
  }
  return "?";
}

// One flood probe. Refused means the connect had already failed (an invalid socket); Nothing means
// the hello could not be sent or no checked reply came within limit. Otherwise the reply's status
// picks Busy or Served.
FloodAnswer Handshake(const Socket& socket, std::chrono::milliseconds limit) {
  if (!socket.valid()) return FloodAnswer::Refused;
  socket.SetTimeout(limit);
  const Bytes hello = HelloFrame(1);
  if (!socket.SendAll(hello.data(), hello.size())) return FloodAnswer::Nothing;
  const std::optional<proto::Reply> reply = AwaitReply(socket, MsgType::Hello, 1);
  if (!reply) return FloodAnswer::Nothing;
  if (reply->status == proto::Status::Busy) return FloodAnswer::Busy;
  return reply->status == proto::Status::Ok ? FloodAnswer::Served : FloodAnswer::Nothing;
}

}  // namespace zv::load
