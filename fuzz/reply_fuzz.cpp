// The SDK's reply validation on hostile bytes, as the link feeds it: the
// header first, then the payload. The first input byte picks the request the
// reply is meant to answer. An accepted reply must be exactly the frame a
// terminal would send for it; a rejected one must be rejected for the same
// reason by the header step whenever the header is at fault.
#include <array>
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "protocol/wire.h"
#include "sdk/reply_check.h"

namespace {

using namespace zv;
using fuzz::Require;
using proto::MsgType;

constexpr std::array<MsgType, 7> kRequests = {
    MsgType::Hello,       MsgType::Goodbye, MsgType::SetEnabled, MsgType::WriteOption,
    MsgType::ReadOption,  MsgType::Restart, MsgType::ReadInfo,
};
constexpr std::uint32_t kRequestId = 0x01020304;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const MsgType expected = kRequests[data[0] % kRequests.size()];
  const fuzz::Frame frame = fuzz::SplitFrame(std::span<const std::uint8_t>(data + 1, size - 1));

  std::uint32_t payload_length = 0xFFFFFFFF;
  const sdk::ReplyError header_error =
      sdk::CheckReplyHeader(expected, kRequestId, frame.header, payload_length);
  if (header_error == sdk::ReplyError::None)
    Require(payload_length <= proto::kMaxPayload, "the link never sizes a buffer over the limit");
  else
    Require(payload_length == 0xFFFFFFFF, "a rejected header names no length");

  const sdk::CheckedReply checked = sdk::CheckReply(expected, kRequestId, frame.header, frame.payload);
  Require(sdk::ReplyErrorName(checked.error) != nullptr, "every error has a name");
  if (header_error != sdk::ReplyError::None) {
    Require(checked.error == header_error, "a header fault is reported as such");
    return 0;
  }
  if (checked.error != sdk::ReplyError::None) {
    Require(checked.error == sdk::ReplyError::LengthMismatch || checked.error == sdk::ReplyError::BadPayload,
            "past the header only the payload can be at fault");
    return 0;
  }
  Require(frame.payload.size() == payload_length, "an accepted payload has the announced length");
  proto::Bytes whole(frame.header.begin(), frame.header.end());
  whole.insert(whole.end(), frame.payload.begin(), frame.payload.end());
  Require(proto::EncodeReply(expected, kRequestId, checked.reply) == whole,
          "an accepted reply is the frame a terminal sends for it");
  return 0;
}
