/*
 * Encodes and decodes the link's frames: a 16-byte header (magic, version, type, two zero reserved
 * bytes, then big-endian request id and payload length) followed by a payload built with
 * PayloadWriter and read back with PayloadReader. Each message type has its own request and reply
 * payload layout, with one encoder and one decoder for each. The decoders answer nullopt for a
 * truncated, over-long or out-of-range payload. EncodeRequest and EncodeReply wrap a payload in a
 * frame; a reply's type is its request's type with kReplyBit set. The name functions give the
 * words used in logs and reasons.
 */
#include "wire.h"

#include <stdexcept>

namespace zv::proto {

void PayloadWriter::Text(std::string_view text) {
  // The length prefix is two bytes, so a longer text cannot be framed; it throws rather than
  // silently cutting the text short.
  if (text.size() > 0xFFFF) throw std::length_error("text too long for a frame");
  U16(static_cast<std::uint16_t>(text.size()));
  out_.insert(out_.end(), text.begin(), text.end());
}

Bytes PayloadWriter::Take() {
  if (out_.size() > kMaxPayload) throw std::length_error("payload too long for a frame");
  return std::move(out_);
}

namespace {

using Writer = PayloadWriter;
using Reader = PayloadReader;


// Most significant byte first: the bytes 00 00 01 02 give 258.
std::uint32_t ReadBigEndian32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

void WriteBigEndian32(std::uint32_t v, std::uint8_t* p) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// The range of InfoItem's values, 1 to 5; any other byte is a malformed ReadInfo.
bool IsInfoItem(std::uint8_t v) { return v >= 1 && v <= 5; }

}  // namespace

HeaderError DecodeHeader(const std::uint8_t* bytes, Header& out) {
  return DecodeHeader(bytes, out, kProtocolVersion, kMaxPayload);
}

HeaderError DecodeHeader(const std::uint8_t* bytes, Header& out, std::uint8_t version,
                         std::uint32_t max_payload) {
  // `bytes` must hold at least kHeaderSize bytes; no length is checked here.
  for (std::size_t i = 0; i < kMagic.size(); ++i)
    if (bytes[i] != kMagic[i]) return HeaderError::BadMagic;
  // The checks run in a fixed order (magic, version, reserved, size) and the first one that fails
  // is the result.
  if (bytes[4] != version) return HeaderError::BadVersion;
  if (bytes[6] != 0 || bytes[7] != 0) return HeaderError::BadReserved;
  // `out` is written only once the first three checks pass, so it is left untouched on BadMagic,
  // BadVersion or BadReserved.
  out.version = bytes[4];
  out.type = bytes[5];
  out.request_id = ReadBigEndian32(bytes + 8);
  out.payload_length = ReadBigEndian32(bytes + 12);
  // `out` is already filled when this fails. With the default limit of 65536, a length of 65537
  // gives Oversize.
  if (out.payload_length > max_payload) return HeaderError::Oversize;
  return HeaderError::None;
}

void EncodeHeader(const Header& header, std::uint8_t* out) {
  for (std::size_t i = 0; i < kMagic.size(); ++i) out[i] = kMagic[i];
  out[4] = header.version;
  out[5] = header.type;
  out[6] = 0;
  out[7] = 0;
  WriteBigEndian32(header.request_id, out + 8);
  WriteBigEndian32(header.payload_length, out + 12);
}

Bytes EncodeFrame(std::uint8_t type, std::uint32_t request_id, const Bytes& payload) {
  // Checked before the size is narrowed to the 32-bit length field.
  if (payload.size() > kMaxPayload) throw std::length_error("payload too long for a frame");
  Bytes frame(kHeaderSize + payload.size());
  Header header;
  header.type = type;
  header.request_id = request_id;
  header.payload_length = static_cast<std::uint32_t>(payload.size());
  EncodeHeader(header, frame.data());
  std::copy(payload.begin(), payload.end(), frame.begin() + kHeaderSize);
  return frame;
}

bool IsKnownRequestType(std::uint8_t type) {
  // Only the seven request types count. A reply type, which has kReplyBit set, or any unlisted
  // byte falls through to false.
  switch (static_cast<MsgType>(type)) {
    case MsgType::Hello:
    case MsgType::Goodbye:
    case MsgType::SetEnabled:
    case MsgType::WriteOption:
    case MsgType::ReadOption:
    case MsgType::Restart:
    case MsgType::ReadInfo:
      return true;
  }
  return false;
}

bool IsTerminalAddressed(MsgType type) {
  // Hello and Goodbye carry no machine number; every other request names one.
  return type != MsgType::Hello && type != MsgType::Goodbye;
}

bool ReplyHasText(MsgType type, Status status) {
  // A Hello reply carries its text whatever the status. Reads carry a text only when the status is
  // Ok.
  if (type == MsgType::Hello) return true;
  return status == Status::Ok && (type == MsgType::ReadOption || type == MsgType::ReadInfo);
}

Bytes EncodeRequestPayload(const Request& request) {
  Writer w;
  switch (request.type) {
    case MsgType::Hello:
      w.U16(request.version);
      w.Text(request.client);
      break;
    case MsgType::Goodbye:
      break;
    case MsgType::SetEnabled:
      w.U32(request.machine);
      // The flag goes on the wire as one byte, 0 or 1.
      w.U8(request.enabled ? 1 : 0);
      break;
    case MsgType::WriteOption:
      w.U32(request.machine);
      w.Text(request.key);
      w.Text(request.value);
      break;
    case MsgType::ReadOption:
      w.U32(request.machine);
      w.Text(request.key);
      break;
    case MsgType::Restart:
      w.U32(request.machine);
      break;
    case MsgType::ReadInfo:
      w.U32(request.machine);
      w.U8(static_cast<std::uint8_t>(request.item));
      break;
  }
  return w.Take();
}

std::optional<Request> DecodeRequestPayload(MsgType type, const Bytes& payload) {
  Reader r(payload);
  Request q;
  q.type = type;
  bool ok = true;
  std::uint8_t byte = 0;
  switch (type) {
    case MsgType::Hello:
      ok = r.U16(q.version) && r.Text(q.client);
      break;
    case MsgType::Goodbye:
      break;
    case MsgType::SetEnabled:
      // Any byte other than 0 or 1 makes the frame malformed. The `enabled` value set on the next
      // line is discarded in that case.
      ok = r.U32(q.machine) && r.U8(byte) && byte <= 1;
      q.enabled = byte == 1;
      break;
    case MsgType::WriteOption:
      ok = r.U32(q.machine) && r.Text(q.key) && r.Text(q.value);
      break;
    case MsgType::ReadOption:
      ok = r.U32(q.machine) && r.Text(q.key);
      break;
    case MsgType::Restart:
      ok = r.U32(q.machine);
      break;
    case MsgType::ReadInfo:
      // An item outside 1 to 5 fails here, and the cast below is then never returned.
      ok = r.U32(q.machine) && r.U8(byte) && IsInfoItem(byte);
      q.item = static_cast<InfoItem>(byte);
      break;
    // A type that is not a request type has no payload layout here.
    default:
      return std::nullopt;
  }
  // AtEnd rejects trailing bytes: a Restart payload of 5 bytes reads its 4-byte machine number and
  // still fails.
  if (!ok || !r.AtEnd()) return std::nullopt;
  return q;
}

Bytes EncodeReplyPayload(MsgType type, const Reply& reply) {
  Writer w;
  // The fields are written in the order status, then Hello's version, then the text when
  // ReplyHasText allows one. The decoder reads them in the same order.
  w.U16(static_cast<std::uint16_t>(reply.status));
  if (type == MsgType::Hello) w.U16(reply.version);
  if (ReplyHasText(type, reply.status)) w.Text(reply.text);
  return w.Take();
}

std::optional<Reply> DecodeReplyPayload(MsgType type, const Bytes& payload) {
  Reader r(payload);
  Reply reply;
  std::uint16_t status = 0;
  // A status above Busy (6) makes the reply malformed rather than an unknown status.
  if (!r.U16(status) || status > static_cast<std::uint16_t>(Status::Busy)) return std::nullopt;
  reply.status = static_cast<Status>(status);
  if (type == MsgType::Hello && !r.U16(reply.version)) return std::nullopt;
  // Whether to read a text is decided from the status just decoded, so decoder and encoder agree
  // for every type and status.
  if (ReplyHasText(type, reply.status) && !r.Text(reply.text)) return std::nullopt;
  if (!r.AtEnd()) return std::nullopt;
  return reply;
}

Bytes EncodeRequest(std::uint32_t request_id, const Request& request) {
  return EncodeFrame(static_cast<std::uint8_t>(request.type), request_id,
                     EncodeRequestPayload(request));
}

Bytes EncodeReply(MsgType type, std::uint32_t request_id, const Reply& reply) {
  // For example, a ReadOption reply (0x12) goes out with type 0x92.
  return EncodeFrame(static_cast<std::uint8_t>(static_cast<std::uint8_t>(type) | kReplyBit),
                     request_id, EncodeReplyPayload(type, reply));
}

const char* HeaderErrorName(HeaderError error) {
  switch (error) {
    case HeaderError::None: return "none";
    case HeaderError::BadMagic: return "bad magic";
    case HeaderError::BadVersion: return "unknown protocol version";
    case HeaderError::BadReserved: return "reserved bytes not zero";
    case HeaderError::Oversize: return "payload length over the limit";
  }
  // Reached only for a value outside the enum.
  return "bad header";
}

const char* StatusName(Status status) {
  switch (status) {
    case Status::Ok: return "ok";
    case Status::Refused: return "refused";
    case Status::WrongMachine: return "wrong machine number";
    case Status::UnknownOption: return "unknown option";
    case Status::BadRequest: return "bad request";
    case Status::Unsupported: return "unsupported";
    case Status::Busy: return "busy";
  }
  return "unknown status";
}

const char* MsgTypeName(MsgType type) {
  switch (type) {
    case MsgType::Hello: return "Hello";
    case MsgType::Goodbye: return "Goodbye";
    case MsgType::SetEnabled: return "SetEnabled";
    case MsgType::WriteOption: return "WriteOption";
    case MsgType::ReadOption: return "ReadOption";
    case MsgType::Restart: return "Restart";
    case MsgType::ReadInfo: return "ReadInfo";
  }
  return "unknown";
}

}  // namespace zv::proto
