/*
 * Lays out the keyed link's wire bytes. A version 2 Hello reply is version 1's reply payload
 * followed by a serial and a keying byte, and Prologue joins the two Hello frames. Frames after
 * the Hello carry header version 2 with payloads capped at kMaxSealedPayload. FrameSeal wraps a
 * SealedChannel: Seal writes the header first and seals the payload with that header as associated
 * data, while Open authenticates the received header the same way. The request and reply decoders
 * reject trailing bytes and out-of-range flag and enum values.
 */
#include "keyed_frames.h"

#include <algorithm>
#include <stdexcept>

namespace zv::keylink {
namespace {

using proto::PayloadReader;
using proto::PayloadWriter;

// A u8 of 00 or 01.
bool ReadFlag(PayloadReader& reader, bool& v) {
  std::uint8_t byte = 0;
  // A byte above 1 is refused rather than read as true, so each value has one encoding.
  if (!reader.U8(byte) || byte > 1) return false;
  v = byte == 1;
  return true;
}

// Known means no greater than proto::Status::Busy's value; larger statuses make the decoders that
// use this fail.
bool IsKnownStatus(std::uint16_t status) { return status <= static_cast<std::uint16_t>(proto::Status::Busy); }

}  // namespace

// kHandshake is not among these, since it travels unsealed.
bool IsKeyedRequestType(std::uint8_t type) {
  return type == kReadState || type == kSetKey || type == kCommitKey;
}

Bytes EncodeHelloReplyV2(const proto::Reply& reply, const HelloV2& fields) {
  Bytes payload = proto::EncodeReplyPayload(proto::MsgType::Hello, reply);
  PayloadWriter more;
  more.Text(fields.serial);
  more.U8(static_cast<std::uint8_t>(fields.keying));
  const Bytes tail = more.Take();
  // The version 2 fields follow the unchanged version 1 payload; DecodeHelloReplyV2 reads back
  // exactly this layout.
  payload.insert(payload.end(), tail.begin(), tail.end());
  return payload;
}

std::optional<HelloReplyV2> DecodeHelloReplyV2(const Bytes& payload) {
  // Version 1's part ends after the terminal's name: status, version, text.
  PayloadReader reader(payload);
  std::uint16_t status = 0, version = 0;
  std::string name;
  // These fields are read only to find where the version 1 part ends.
  if (!reader.U16(status) || !reader.U16(version) || !reader.Text(name)) return std::nullopt;
  // The prefix is copied up to the reader's position and decoded by version 1's own decoder.
  const Bytes first(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(reader.Position()));
  std::optional<proto::Reply> reply = proto::DecodeReplyPayload(proto::MsgType::Hello, first);
  if (!reply) return std::nullopt;
  HelloReplyV2 decoded{std::move(*reply), {}};
  std::uint8_t keying = 0;
  // After the serial comes one keying byte and then nothing else.
  if (!reader.Text(decoded.fields.serial) || !reader.U8(keying) || !reader.AtEnd()) return std::nullopt;
  // Only 1 and 2 are keyings; 0 or 3 makes the whole reply malformed.
  if (keying != static_cast<std::uint8_t>(Keying::KeyedOnly) &&
      keying != static_cast<std::uint8_t>(Keying::AllowsUnkeyed))
    return std::nullopt;
  decoded.fields.keying = static_cast<Keying>(keying);
  return decoded;
}

Bytes Prologue(const Bytes& hello_frame, const Bytes& hello_reply_frame) {
  Bytes prologue = hello_frame;
  // The Hello frame's bytes come first and the reply's after, so swapping the arguments gives
  // different bytes.
  prologue.insert(prologue.end(), hello_reply_frame.begin(), hello_reply_frame.end());
  return prologue;
}

proto::HeaderError DecodeKeyedHeader(const std::uint8_t* bytes, proto::Header& out) {
  return proto::DecodeHeader(bytes, out, kKeyedVersion, kMaxSealedPayload);
}

Bytes EncodeKeyedFrame(std::uint8_t type, std::uint32_t request_id, const Bytes& payload) {
  // The check runs before anything is built, which also makes the uint32 length cast exact.
  if (payload.size() > kMaxSealedPayload) throw std::length_error("payload too long for a frame");
  Bytes frame(proto::kHeaderSize);
  proto::Header header;
  header.version = kKeyedVersion;
  header.type = type;
  header.request_id = request_id;
  header.payload_length = static_cast<std::uint32_t>(payload.size());
  proto::EncodeHeader(header, frame.data());
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

Bytes FrameSeal::Seal(std::uint8_t type, std::uint32_t request_id, const Bytes& plaintext) {
  // The cap keeps the sealed length within kMaxSealedPayload: with 16 bytes of overhead, a
  // plaintext of 65519 seals to 65535.
  if (plaintext.size() > kMaxPlainPayload) throw std::length_error("payload too long for a keyed frame");
  Bytes frame;
  // The whole frame at once: the seal appends to the header in place.
  frame.reserve(proto::kHeaderSize + plaintext.size() + keyed::kSealOverhead);
  frame.resize(proto::kHeaderSize);
  proto::Header header;
  header.version = kKeyedVersion;
  header.type = type;
  header.request_id = request_id;
  // The length includes the seal's overhead because the header is fixed before sealing and is
  // authenticated as written.
  header.payload_length = static_cast<std::uint32_t>(plaintext.size() + keyed::kSealOverhead);
  proto::EncodeHeader(header, frame.data());
  // The view points into frame's own buffer. It stays valid while Seal appends only because the
  // reserve above left room for the whole frame.
  const keyed::ByteView ad(frame.data(), proto::kHeaderSize);
  const keyed::SealError error = channel_.Seal(ad, plaintext, frame);
  // A seal failure is reported under the SealError's name.
  if (error != keyed::SealError::None) throw std::length_error(keyed::SealErrorName(error));
  return frame;
}

bool FrameSeal::Open(const std::uint8_t* header, keyed::ByteView sealed, Bytes& plaintext) {
  // Cleared first, so plaintext holds only what this frame opens.
  plaintext.clear();
  return channel_.Open(keyed::ByteView(header, proto::kHeaderSize), sealed, plaintext) == keyed::SealError::None;
}

Bytes EncodeReadStateReply(proto::Status status, const TerminalReport& report) {
  PayloadWriter payload;
  payload.U16(static_cast<std::uint16_t>(status));
  // A non-Ok reply is the status alone, which the decoder requires exactly.
  if (status != proto::Status::Ok) return payload.Take();
  // The field order here must match the read order in DecodeReadStateReply.
  payload.U8(report.enabled ? 1 : 0);
  payload.U16(report.disables_held);
  payload.U8(report.restart_pending ? 1 : 0);
  payload.U32(report.boot_count);
  payload.U8(static_cast<std::uint8_t>(report.link_key));
  payload.Text(report.key_id);
  payload.Text(report.pending_key_id);
  return payload.Take();
}

std::optional<ReadStateReply> DecodeReadStateReply(const Bytes& payload) {
  PayloadReader reader(payload);
  ReadStateReply decoded;
  std::uint16_t status = 0;
  if (!reader.U16(status) || !IsKnownStatus(status)) return std::nullopt;
  decoded.status = static_cast<proto::Status>(status);
  // A non-Ok reply must be exactly its two status bytes.
  if (decoded.status != proto::Status::Ok) return reader.AtEnd() ? std::optional(decoded) : std::nullopt;
  TerminalReport& report = decoded.report;
  std::uint8_t link_key = 0;
  if (!ReadFlag(reader, report.enabled) || !reader.U16(report.disables_held) ||
      !ReadFlag(reader, report.restart_pending) ||
      !reader.U32(report.boot_count) || !reader.U8(link_key) || !reader.Text(report.key_id) ||
      !reader.Text(report.pending_key_id) || !reader.AtEnd())
    return std::nullopt;
  // Only 1 (current) and 2 (pending) are accepted.
  if (link_key != static_cast<std::uint8_t>(LinkKey::Current) && link_key != static_cast<std::uint8_t>(LinkKey::Pending))
    return std::nullopt;
  report.link_key = static_cast<LinkKey>(link_key);
  return decoded;
}

Bytes EncodeMachineRequest(std::uint32_t machine) {
  PayloadWriter payload;
  payload.U32(machine);
  return payload.Take();
}

Bytes EncodeSetKeyRequest(std::uint32_t machine, const keyed::Key& key) {
  // Sized once: no reallocation leaves a copy of the key in freed memory.
  Bytes payload = EncodeMachineRequest(machine);
  // The first 4 bytes are the u32 machine number and the key's bytes follow.
  payload.resize(4 + keyed::kKeySize);
  std::copy(key.bytes().begin(), key.bytes().end(), payload.begin() + 4);
  return payload;
}

std::optional<std::uint32_t> DecodeMachineRequest(const Bytes& payload) {
  PayloadReader reader(payload);
  std::uint32_t machine = 0;
  if (!reader.U32(machine) || !reader.AtEnd()) return std::nullopt;
  return machine;
}

std::optional<SetKeyRequest> DecodeSetKeyRequest(const Bytes& payload) {
  // This exact-length check is what the unchecked U32 read and FromBytes dereference below rely
  // on.
  if (payload.size() != 4 + keyed::kKeySize) return std::nullopt;
  SetKeyRequest request;
  PayloadReader reader(payload);
  reader.U32(request.machine);
  request.key = *keyed::Key::FromBytes(keyed::ByteView(payload.data() + 4, keyed::kKeySize));
  return request;
}

Bytes EncodeStatus(std::uint16_t status) {
  PayloadWriter payload;
  payload.U16(status);
  return payload.Take();
}

std::optional<std::uint16_t> DecodeStatusOnly(const Bytes& payload) {
  PayloadReader reader(payload);
  std::uint16_t status = 0;
  // A status-only reply with trailing bytes or an unknown status is malformed.
  if (!reader.U16(status) || !reader.AtEnd() || !IsKnownStatus(status)) return std::nullopt;
  return status;
}

}  // namespace zv::keylink
