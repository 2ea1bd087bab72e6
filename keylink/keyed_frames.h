// The keyed link (docs/protocol.md 14, protocol version 2) on the wire, for
// both ends: the Hello reply's version 2 fields, the prologue that binds the
// two Hello frames into the handshake, the Handshake frame, sealed frames
// (the header as associated data) and the payloads of the version 2
// requests. The cryptography is keyed/'s; this is where its bytes sit in our
// frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "keyed/key.h"
#include "keyed/link.h"
#include "keyed/sealed.h"
#include "protocol/wire.h"

namespace zv::keylink {

using proto::Bytes;

inline constexpr std::uint8_t kKeyedVersion = 2;
// Noise caps every message at 65535 bytes, tag included: so does a keyed
// link its sealed payloads, and its plaintext payloads 16 bytes below.
inline constexpr std::uint32_t kMaxSealedPayload = 65535;
inline constexpr std::size_t kMaxPlainPayload = kMaxSealedPayload - keyed::kSealOverhead;

// Request types of version 2 (a reply has kReplyBit set, as in version 1).
inline constexpr std::uint8_t kHandshake = 0x03;
inline constexpr std::uint8_t kReadState = 0x21;
inline constexpr std::uint8_t kSetKey = 0x30;
inline constexpr std::uint8_t kCommitKey = 0x31;
bool IsKeyedRequestType(std::uint8_t type);  // ReadState, SetKey, CommitKey

// Version 2's one new status, in a Handshake reply only.
inline constexpr std::uint16_t kWrongKey = 7;
// Message 1 and message 2: an ephemeral public key and the tag of an empty payload.
inline constexpr std::size_t kHandshakeMessageSize = keyed::kHandshakeOverhead;

// What a keyed terminal's Hello reply says of its keys.
enum class Keying : std::uint8_t {
  KeyedOnly = 1,
  AllowsUnkeyed = 2,  // unkeyed version 1 links allowed too, for a migration
};

struct HelloV2 {
  std::string serial;
  Keying keying = Keying::KeyedOnly;
};

// A keyed terminal's reply to a version 2 Hello: version 1's fields, then
// the serial and the keying.
Bytes EncodeHelloReplyV2(const proto::Reply& reply, const HelloV2& fields);
struct HelloReplyV2 {
  proto::Reply reply;
  HelloV2 fields;
};
// nullopt when the payload is not a well-formed version 2 Hello reply.
std::optional<HelloReplyV2> DecodeHelloReplyV2(const Bytes& payload);

// The handshake's prologue: both Hello frames, every byte, as sent.
Bytes Prologue(const Bytes& hello_frame, const Bytes& hello_reply_frame);

// A frame of a keyed link after the Hello: version byte 02 and a payload of
// at most kMaxSealedPayload.
proto::HeaderError DecodeKeyedHeader(const std::uint8_t* bytes, proto::Header& out);
// An unsealed frame of version 2 (the Handshake and its reply).
Bytes EncodeKeyedFrame(std::uint8_t type, std::uint32_t request_id, const Bytes& payload);

// One side's seals on a link: frames it sends sealed with its counter,
// frames it receives opened with the other's. The first failure ends it.
class FrameSeal {
 public:
  explicit FrameSeal(keyed::SealedChannel channel) : channel_(std::move(channel)) {}
  // The whole frame: header (version 02, payload length n + 16) then the
  // sealed payload. Throws std::length_error for a plaintext over
  // kMaxPlainPayload, having sent nothing.
  Bytes Seal(std::uint8_t type, std::uint32_t request_id, const Bytes& plaintext);
  // `header`: the 16 bytes as received. False when the frame is not the
  // genuine next one (changed, replayed, reordered, cut or in the clear);
  // the seal is dead from then on.
  bool Open(const std::uint8_t* header, keyed::ByteView sealed, Bytes& plaintext);
  bool Dead() const { return channel_.IsDead(); }

 private:
  keyed::SealedChannel channel_;
};

// ReadState's answer (docs/protocol.md 14.7).
enum class LinkKey : std::uint8_t { Current = 1, Pending = 2 };
struct TerminalReport {
  bool enabled = true;
  std::uint16_t disables_held = 0;
  bool restart_pending = false;
  std::uint32_t boot_count = 0;
  LinkKey link_key = LinkKey::Current;
  std::string key_id;
  std::string pending_key_id;  // empty: no key pending
};
Bytes EncodeReadStateReply(proto::Status status, const TerminalReport& report);
struct ReadStateReply {
  proto::Status status = proto::Status::Ok;
  TerminalReport report;  // when status is ok
};
std::optional<ReadStateReply> DecodeReadStateReply(const Bytes& payload);

// The payloads of ReadState, SetKey and CommitKey requests.
Bytes EncodeMachineRequest(std::uint32_t machine);
Bytes EncodeSetKeyRequest(std::uint32_t machine, const keyed::Key& key);
std::optional<std::uint32_t> DecodeMachineRequest(const Bytes& payload);
struct SetKeyRequest {
  std::uint32_t machine = 0;
  keyed::Key key;
};
std::optional<SetKeyRequest> DecodeSetKeyRequest(const Bytes& payload);

// A status-only reply payload, and its decoding (nullopt: malformed).
Bytes EncodeStatus(std::uint16_t status);
std::optional<std::uint16_t> DecodeStatusOnly(const Bytes& payload);

}  // namespace zv::keylink
