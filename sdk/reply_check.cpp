/*
 * Checks a terminal's reply frame against the request it answers, without any socket.
 * CheckReplyHeader decodes the fixed header with proto::DecodeHeader for a given version and
 * payload limit, maps the decoder's error onto ReplyError, then requires the matching reply type
 * and the echoed request id; only on success does it hand back the payload length to read.
 * CheckReply chains that header step with a length comparison and proto::DecodeReplyPayload.
 * ReplyErrorName gives each error a short text, borrowing the header decoder's own names for the
 * four header errors so the two never differ.
 */
#include "reply_check.h"

namespace zv::sdk {
namespace {

// Each HeaderError maps to the ReplyError of the same name; a value outside the switch falls
// through to BadMagic, so an unrecognised decoder result still fails the reply rather than passing
// as None.
ReplyError FromHeaderError(proto::HeaderError error) {
  switch (error) {
    case proto::HeaderError::None: return ReplyError::None;
    case proto::HeaderError::BadMagic: return ReplyError::BadMagic;
    case proto::HeaderError::BadVersion: return ReplyError::BadVersion;
    case proto::HeaderError::BadReserved: return ReplyError::BadReserved;
    case proto::HeaderError::Oversize: return ReplyError::Oversize;
  }
  return ReplyError::BadMagic;
}

}  // namespace

ReplyError CheckReplyHeader(proto::MsgType expected, std::uint32_t request_id,
                            std::span<const std::uint8_t> header, std::uint32_t& payload_length) {
  // The typed form is the unkeyed link's check: protocol version and proto::kMaxPayload as the
  // limit.
  return CheckReplyHeader(static_cast<std::uint8_t>(expected), request_id, header, payload_length,
                          proto::kProtocolVersion, proto::kMaxPayload);
}

ReplyError CheckReplyHeader(std::uint8_t expected_type, std::uint32_t request_id,
                            std::span<const std::uint8_t> header, std::uint32_t& payload_length,
                            std::uint8_t version, std::uint32_t max_payload) {
  // Tested first so that DecodeHeader never reads past the end of a short span.
  if (header.size() < proto::kHeaderSize) return ReplyError::Truncated;
  proto::Header decoded;
  ReplyError error = FromHeaderError(proto::DecodeHeader(header.data(), decoded, version, max_payload));
  if (error != ReplyError::None) return error;
  // A reply carries the request's type with kReplyBit set, so a reply to another request type, or
  // the request itself echoed back without the bit, fails here.
  if (decoded.type != (expected_type | proto::kReplyBit)) return ReplyError::WrongType;
  if (decoded.request_id != request_id) return ReplyError::WrongRequestId;
  // Written only on success; on any error the caller's variable keeps whatever it held.
  payload_length = decoded.payload_length;
  return ReplyError::None;
}

CheckedReply CheckReply(proto::MsgType expected, std::uint32_t request_id,
                        std::span<const std::uint8_t> header, const proto::Bytes& payload) {
  CheckedReply result;
  std::uint32_t payload_length = 0;
  result.error = CheckReplyHeader(expected, request_id, header, payload_length);
  if (result.error != ReplyError::None) return result;
  // The header's length was already bounded by the limit; here the bytes actually given must match
  // it exactly, neither fewer nor more.
  if (payload.size() != payload_length) {
    result.error = ReplyError::LengthMismatch;
    return result;
  }
  std::optional<proto::Reply> reply = proto::DecodeReplyPayload(expected, payload);
  if (!reply) {
    result.error = ReplyError::BadPayload;
    return result;
  }
  result.reply = std::move(*reply);
  return result;
}

const char* ReplyErrorName(ReplyError error) {
  switch (error) {
    case ReplyError::None: return "none";
    case ReplyError::Truncated: return "truncated header";
    case ReplyError::BadMagic: return proto::HeaderErrorName(proto::HeaderError::BadMagic);
    case ReplyError::BadVersion: return proto::HeaderErrorName(proto::HeaderError::BadVersion);
    case ReplyError::BadReserved: return proto::HeaderErrorName(proto::HeaderError::BadReserved);
    case ReplyError::Oversize: return proto::HeaderErrorName(proto::HeaderError::Oversize);
    case ReplyError::WrongType: return "wrong reply type";
    case ReplyError::WrongRequestId: return "wrong request id";
    case ReplyError::LengthMismatch: return "length mismatch";
    case ReplyError::BadPayload: return "bad payload";
    case ReplyError::BadSeal: return "seal check failed";
  }
  return "unknown";
}

}  // namespace zv::sdk
