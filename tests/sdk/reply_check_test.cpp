/*
 * Checks CheckReply, which judges one reply frame, split into its header and its payload, against
 * the request type and request id it should answer. Every rejected case starts from a sound
 * ReadInfo reply made by EncodeReply, breaks one thing (a header byte, the frame's length, the
 * length field or the payload) and expects one ReplyError. Relength rewrites the length field
 * after the payload changes, so the checker's length comparison passes and only the payload check
 * can fail. The accepted cases show that a Refused status is still a valid reply: its status comes
 * back in the result and is not an error.
 */
#include <gtest/gtest.h>

#include <functional>

#include "sdk/reply_check.h"

namespace zv::sdk {
namespace {

using proto::Bytes;
using proto::MsgType;

constexpr std::uint32_t kId = 7;

Bytes TextReply(MsgType type, std::uint32_t id, const std::string& text) {
  proto::Reply reply;
  reply.text = text;
  return proto::EncodeReply(type, id, reply);
}

// The header span is clamped to the frame's size, so a frame shorter than a header reaches
// CheckReply as a short header and an empty payload. For example, the 10-byte frame of ShortHeader
// gives a 10-byte header and no payload, and the result is Truncated.
CheckedReply CheckFrame(MsgType expected, std::uint32_t id, const Bytes& frame) {
  std::span<const std::uint8_t> all(frame);
  std::size_t header = std::min(all.size(), proto::kHeaderSize);
  return CheckReply(expected, id, all.first(header), Bytes(frame.begin() + header, frame.end()));
}

// Sets the header's length field to what the payload now is.
Bytes Relength(Bytes frame) {
  // The frame must be at least a header long. The length is written big-endian into bytes 12 to
  // 15, so byte 12 takes the top 8 bits. A 20-byte payload becomes 00 00 00 14.
  std::uint32_t length = static_cast<std::uint32_t>(frame.size() - proto::kHeaderSize);
  for (int i = 0; i < 4; ++i) frame[12 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
  return frame;
}

TEST(ReplyCheck, AcceptsTheReplyToTheRequest) {
  CheckedReply checked = CheckFrame(MsgType::ReadInfo, kId, TextReply(MsgType::ReadInfo, kId, "4.2"));
  ASSERT_EQ(checked.error, ReplyError::None);
  EXPECT_EQ(checked.reply.status, proto::Status::Ok);
  EXPECT_EQ(checked.reply.text, "4.2");

  // A refusal is a well-formed reply, so the checker reports no error and hands the status through
  // for the caller to act on.
  proto::Reply refused;
  refused.status = proto::Status::Refused;
  checked = CheckFrame(MsgType::ReadOption, kId, proto::EncodeReply(MsgType::ReadOption, kId, refused));
  ASSERT_EQ(checked.error, ReplyError::None);
  EXPECT_EQ(checked.reply.status, proto::Status::Refused);
}

struct BrokenReply {
  const char* name;
  std::function<Bytes(Bytes)> breaker;  // applied to a good ReadInfo reply with id kId
  ReplyError error;
};
void PrintTo(const BrokenReply& c, std::ostream* out) { *out << c.name; }


class ReplyCheckRejects : public testing::TestWithParam<BrokenReply> {};

TEST_P(ReplyCheckRejects, TheBrokenReply) {
  // Each row breaks its own fresh copy of the sound reply, so no row's change reaches another row.
  Bytes frame = GetParam().breaker(TextReply(MsgType::ReadInfo, kId, "4.2"));
  EXPECT_EQ(CheckFrame(MsgType::ReadInfo, kId, frame).error, GetParam().error);
}

Bytes SetByte(Bytes frame, std::size_t at, std::uint8_t value) {
  frame[at] = value;
  return frame;
}

// Offsets are into the whole frame: 0 magic, 4 version, 5 type, 7 reserved, 13 the second byte of
// the big-endian length. Setting byte 13 to 0x01 makes the length at least 65536. A frame whose
// length field no longer matches gives LengthMismatch. The same change after Relength gives
// BadPayload, because the framing then agrees and only the payload's contents are wrong.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplyCheckRejects,
    testing::Values(
        BrokenReply{"ShortHeader", [](Bytes f) { f.resize(10); return f; }, ReplyError::Truncated},
        BrokenReply{"BadMagic", [](Bytes f) { return SetByte(f, 0, 'H'); }, ReplyError::BadMagic},
        BrokenReply{"BadVersion", [](Bytes f) { return SetByte(f, 4, 2); }, ReplyError::BadVersion},
        BrokenReply{"ReservedSet", [](Bytes f) { return SetByte(f, 7, 1); }, ReplyError::BadReserved},
        BrokenReply{"Oversize", [](Bytes f) { return SetByte(f, 13, 0x01); }, ReplyError::Oversize},
        BrokenReply{"RequestTypeNotReply",
                    [](Bytes f) { return SetByte(f, 5, static_cast<std::uint8_t>(MsgType::ReadInfo)); },
                    ReplyError::WrongType},
        BrokenReply{"OtherRequestsReply",
                    [](Bytes) { return TextReply(MsgType::ReadOption, kId, "4.2"); },
                    ReplyError::WrongType},
        BrokenReply{"WrongRequestId", [](Bytes) { return TextReply(MsgType::ReadInfo, kId + 1, "4.2"); },
                    ReplyError::WrongRequestId},
        BrokenReply{"PayloadShorterThanHeader", [](Bytes f) { f.pop_back(); return f; },
                    ReplyError::LengthMismatch},
        BrokenReply{"PayloadLongerThanHeader", [](Bytes f) { f.push_back(0); return f; },
                    ReplyError::LengthMismatch},
        BrokenReply{"ExtraField", [](Bytes f) { f.push_back(0); return Relength(f); },
                    ReplyError::BadPayload},
        BrokenReply{"TextCutShort", [](Bytes f) { f.pop_back(); return Relength(f); },
                    ReplyError::BadPayload},
        BrokenReply{"NoText", [](Bytes f) { f.resize(proto::kHeaderSize + 2); return Relength(f); },
                    ReplyError::BadPayload},
        BrokenReply{"UnknownStatus", [](Bytes f) { return SetByte(f, 17, 0x7f); },
                    ReplyError::BadPayload}),
    [](const testing::TestParamInfo<BrokenReply>& info) { return info.param.name; });

}  // namespace
}  // namespace zv::sdk
