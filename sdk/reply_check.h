// Validation of a terminal's reply, apart from any socket so that it can be
// driven byte by byte (by tests and a fuzzer). A reply that fails any check
// breaks the protocol: the link cannot be trusted to be in step any more.
#pragma once

#include <cstdint>
#include <span>

#include "protocol/wire.h"

namespace zv::sdk {

enum class ReplyError {
  None,
  Truncated,       // fewer header bytes than a header has
  BadMagic,
  BadVersion,
  BadReserved,
  Oversize,        // names a payload over proto::kMaxPayload
  WrongType,       // not the reply to the request we sent
  WrongRequestId,
  LengthMismatch,  // payload shorter or longer than the header says
  BadPayload,      // truncated fields, extra bytes or an unknown status
  BadSeal,         // a keyed link's reply that fails its check: changed, replayed, reordered or in the clear
};

// The header step, which the link needs before it can read the payload:
// on None, payload_length is the length to read, never over kMaxPayload.
ReplyError CheckReplyHeader(proto::MsgType expected, std::uint32_t request_id,
                            std::span<const std::uint8_t> header, std::uint32_t& payload_length);
// The same for any request type, on a link of `version` whose payloads are
// at most `max_payload` bytes (a keyed link's, docs/protocol.md 14).
ReplyError CheckReplyHeader(std::uint8_t expected_type, std::uint32_t request_id,
                            std::span<const std::uint8_t> header, std::uint32_t& payload_length,
                            std::uint8_t version, std::uint32_t max_payload);

struct CheckedReply {
  ReplyError error = ReplyError::None;
  proto::Reply reply;  // meaningful only when error is None
};

// The whole reply to a request of type `expected` with id `request_id`.
CheckedReply CheckReply(proto::MsgType expected, std::uint32_t request_id,
                        std::span<const std::uint8_t> header, const proto::Bytes& payload);

const char* ReplyErrorName(ReplyError error);

}  // namespace zv::sdk
