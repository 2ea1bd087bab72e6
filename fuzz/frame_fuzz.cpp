// The wire codec on hostile bytes: the header, then the payload decoded as
// both a request and a reply of the header's type. Whatever decodes must
// encode back to the very same bytes (the encoding has one form for each
// message), and a text that went through the UTF-16 conversion once must
// come through it again unchanged.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "text/utf.h"
#include "protocol/wire.h"

namespace {

using namespace zv;
using fuzz::Require;
using proto::MsgType;

void CheckText(const std::string& wire_text) {
  const std::u16string once = text::Utf8ToUtf16(wire_text);
  const std::string utf8 = text::Utf16ToUtf8(once);
  Require(text::Utf8ToUtf16(utf8) == once, "UTF-16 conversion is stable after one pass");
  Require(text::Utf16ToUtf8(once) == utf8, "UTF-8 conversion is deterministic");
}

void CheckHeader(std::span<const std::uint8_t> bytes, proto::Header& header, bool& usable) {
  usable = false;
  if (bytes.size() < proto::kHeaderSize) return;
  const proto::HeaderError error = proto::DecodeHeader(bytes.data(), header);
  if (error == proto::HeaderError::Oversize)
    Require(header.payload_length > proto::kMaxPayload, "oversize means over the limit");
  if (error != proto::HeaderError::None) return;
  Require(header.payload_length <= proto::kMaxPayload, "an accepted length is within the limit");
  std::uint8_t again[proto::kHeaderSize];
  proto::EncodeHeader(header, again);
  Require(std::equal(again, again + proto::kHeaderSize, bytes.begin()), "header round trip");
  usable = true;
}

void CheckRequest(MsgType type, const proto::Bytes& payload) {
  const std::optional<proto::Request> request = proto::DecodeRequestPayload(type, payload);
  if (!proto::IsKnownRequestType(static_cast<std::uint8_t>(type)))
    Require(!request, "no request of an unknown type decodes");
  if (!request) return;
  Require(request->type == type, "a request keeps its type");
  Require(proto::EncodeRequestPayload(*request) == payload, "request payload round trip");
  const proto::Bytes frame = proto::EncodeRequest(1, *request);
  Require(frame.size() == proto::kHeaderSize + payload.size(), "request frame size");
  CheckText(request->client);
  CheckText(request->key);
  CheckText(request->value);
}

void CheckReply(MsgType type, const proto::Bytes& payload) {
  const std::optional<proto::Reply> reply = proto::DecodeReplyPayload(type, payload);
  if (!reply) return;
  Require(proto::EncodeReplyPayload(type, *reply) == payload, "reply payload round trip");
  if (!proto::ReplyHasText(type, reply->status)) Require(reply->text.empty(), "no text where none is carried");
  Require(proto::StatusName(reply->status) != nullptr, "every status has a name");
  CheckText(reply->text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Frame frame = fuzz::SplitFrame(std::span<const std::uint8_t>(data, size));
  proto::Header header;
  bool usable = false;
  CheckHeader(frame.header, header, usable);
  // Short inputs still exercise the payload decoders, with the first byte
  // as the type, so the fuzzer need not find a valid header first.
  const std::uint8_t type_byte = usable ? header.type : (size > 0 ? data[0] : 0);
  const auto type = static_cast<MsgType>(type_byte & static_cast<std::uint8_t>(~proto::kReplyBit));
  const proto::Bytes& payload = usable ? frame.payload : proto::Bytes(data, data + size);
  // Nothing longer than the limit ever reaches the payload decoders: the
  // header step stops it first.
  if (payload.size() > proto::kMaxPayload) return 0;
  CheckRequest(type, payload);
  CheckReply(type, payload);
  return 0;
}
