/*
 * Checks the protocol codec from three sides: requests and replies round-trip through
 * EncodeRequest/EncodeReply and the header and payload decoders, every hex dump in
 * docs/protocol.md is re-encoded byte for byte, and malformed headers, payloads and oversize
 * encodings are refused. Small helpers convert between spaced hex text and Bytes, build requests
 * and cut a frame's payload after its fixed-size header. The document tests locate
 * docs/protocol.md from this source file's path, scan it for dump lines, group them into frames
 * and hand each frame to ReencodedFrame. The malformed-input tests take one known-good byte
 * pattern or payload per case and expect the decoder to return an error or nothing.
 */
#include "protocol/wire.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zv::proto {
namespace {

// Reads two hex digits at a time and skips single spaces, so "00 01 41" gives {0x00, 0x01, 0x41}
// and "" gives no bytes; the loop stops while fewer than two characters remain, so a trailing lone
// digit is dropped.
Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

std::string ToHex(const Bytes& bytes) {
  std::string hex;
  // "%02x " writes three characters plus the terminating NUL, hence four bytes.
  char two[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x ", b);
    hex += two;
  }
  // Drops the space after the last byte so the result matches the document's spaced, lowercase
  // dumps exactly.
  if (!hex.empty()) hex.pop_back();
  return hex;
}

Request MakeRequest(MsgType type, std::uint32_t machine = 1) {
  Request request;
  request.type = type;
  // Types that are not terminal-addressed get machine 0, so the round-trip comparison of machine
  // holds for them whatever value the caller passed.
  request.machine = IsTerminalAddressed(type) ? machine : 0;
  return request;
}

// Expects a frame of at least kHeaderSize bytes; everything past the header is the payload.
Bytes PayloadOf(const Bytes& frame) { return Bytes(frame.begin() + kHeaderSize, frame.end()); }

// --- round trips ---------------------------------------------------------

std::vector<Request> EveryRequest() {
  // Covers edge values on purpose: both enabled flags, machine 0 and 0xFFFFFFFF, an empty key and
  // value, a key with a two-byte UTF-8 character, and each of the five info items.
  std::vector<Request> all;
  Request hello = MakeRequest(MsgType::Hello);
  hello.version = kProtocolVersion;
  hello.client = "zvterm_sdk 1.0.0";
  all.push_back(hello);
  all.push_back(MakeRequest(MsgType::Goodbye));
  for (bool enabled : {false, true}) {
    Request r = MakeRequest(MsgType::SetEnabled, 7);
    r.enabled = enabled;
    all.push_back(r);
  }
  Request write = MakeRequest(MsgType::WriteOption, 0xFFFFFFFF);
  write.key = "ZVWIFI";
  write.value = "1";
  all.push_back(write);
  Request empty_write = MakeRequest(MsgType::WriteOption);  // empty texts travel too
  all.push_back(empty_write);
  Request read = MakeRequest(MsgType::ReadOption, 0);
  read.key = "W\xC3\xBC" "FI";
  all.push_back(read);
  all.push_back(MakeRequest(MsgType::Restart));
  for (auto item : {InfoItem::FirmwareVersion, InfoItem::ProductName, InfoItem::DeviceText,
                    InfoItem::VendorName, InfoItem::SerialNumber}) {
    Request r = MakeRequest(MsgType::ReadInfo);
    r.item = item;
    all.push_back(r);
  }
  return all;
}

TEST(WireRoundTrip, EveryRequestDecodesToWhatWasEncoded) {
  for (const Request& sent : EveryRequest()) {
    SCOPED_TRACE(MsgTypeName(sent.type));
    // A request id whose four bytes all differ, so a byte-order mistake in the header shows up as
    // a wrong id.
    const Bytes frame = EncodeRequest(0x01020304, sent);
    Header header;
    ASSERT_EQ(DecodeHeader(frame.data(), header), HeaderError::None);
    EXPECT_EQ(header.type, static_cast<std::uint8_t>(sent.type));
    EXPECT_EQ(header.request_id, 0x01020304u);
    EXPECT_EQ(header.payload_length, frame.size() - kHeaderSize);
    const auto got = DecodeRequestPayload(sent.type, PayloadOf(frame));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->machine, sent.machine);
    EXPECT_EQ(got->version, sent.version);
    EXPECT_EQ(got->client, sent.client);
    EXPECT_EQ(got->enabled, sent.enabled);
    EXPECT_EQ(got->item, sent.item);
    EXPECT_EQ(got->key, sent.key);
    EXPECT_EQ(got->value, sent.value);
  }
}

TEST(WireRoundTrip, EveryReplyDecodesToWhatWasEncoded) {
  struct Case {
    MsgType type;
    Status status;
    std::string text;  // sent; only kept where the reply carries it
    // False where the status or the type carries no text on the wire, so the decoded text must
    // come back empty even when a text was sent.
    bool text_kept;
  };
  const Case cases[] = {
      {MsgType::Hello, Status::Ok, "zvterminal", true},
      {MsgType::Hello, Status::Busy, "zvterminal", true},
      {MsgType::SetEnabled, Status::Ok, "", false},
      {MsgType::WriteOption, Status::Refused, "", false},
      {MsgType::ReadOption, Status::Ok, "1", true},
      {MsgType::ReadOption, Status::Ok, "", true},
      {MsgType::ReadOption, Status::UnknownOption, "ignored", false},
      {MsgType::Restart, Status::WrongMachine, "", false},
      {MsgType::ReadInfo, Status::Ok, "ZV-FW 4.2.7", true},
      {MsgType::ReadInfo, Status::BadRequest, "ignored", false},
      {MsgType::ReadInfo, Status::Unsupported, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(MsgTypeName(c.type)) + " " + StatusName(c.status));
    Reply sent;
    sent.status = c.status;
    // Only Hello replies carry a version; every other reply is sent with version 0 and must decode
    // to 0.
    sent.version = c.type == MsgType::Hello ? kProtocolVersion : 0;
    sent.text = c.text;
    const Bytes frame = EncodeReply(c.type, 42, sent);
    Header header;
    ASSERT_EQ(DecodeHeader(frame.data(), header), HeaderError::None);
    EXPECT_EQ(header.type, static_cast<std::uint8_t>(c.type) | kReplyBit);
    EXPECT_EQ(header.request_id, 42u);
    const auto got = DecodeReplyPayload(c.type, PayloadOf(frame));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->status, c.status);
    EXPECT_EQ(got->version, sent.version);
    EXPECT_EQ(got->text, c.text_kept ? c.text : "");
  }
}

// The frames docs/protocol.md shows, byte for byte.
TEST(WireRoundTrip, FramesAreTheDocumentedBytes) {
  Request hello = MakeRequest(MsgType::Hello);
  hello.version = 1;
  hello.client = "zvterm_sdk 1.0.0";
  Request write = MakeRequest(MsgType::WriteOption);
  write.key = "WIFI";
  write.value = "1";
  // kAnyMachine as the address, so the dumped ReadInfo frame shows how that value is encoded.
  Request vendor = MakeRequest(MsgType::ReadInfo, kAnyMachine);
  vendor.item = InfoItem::VendorName;
  Reply hello_reply;
  hello_reply.version = 1;
  hello_reply.text = "zvterminal";
  Reply read_reply;
  read_reply.text = "1";
  Reply unsupported;
  unsupported.status = Status::Unsupported;
  Reply wrong_machine;
  wrong_machine.status = Status::WrongMachine;
  struct Case {
    const char* name;
    Bytes frame;
    const char* hex;
  };
  const Case cases[] = {
      {"Hello", EncodeRequest(1, hello),
       "5a 56 4c 4b 01 01 00 00 00 00 00 01 00 00 00 14 00 01 00 10 7a 76 74 65 72 6d 5f 73 64 "
       "6b 20 31 2e 30 2e 30"},
      {"Hello reply", EncodeReply(MsgType::Hello, 1, hello_reply),
       "5a 56 4c 4b 01 81 00 00 00 00 00 01 00 00 00 10 00 00 00 01 00 0a 7a 76 74 65 72 6d 69 "
       "6e 61 6c"},
      {"WriteOption", EncodeRequest(3, write),
       "5a 56 4c 4b 01 11 00 00 00 00 00 03 00 00 00 0d 00 00 00 01 00 04 57 49 46 49 00 01 31"},
      {"ReadOption reply", EncodeReply(MsgType::ReadOption, 5, read_reply),
       "5a 56 4c 4b 01 92 00 00 00 00 00 05 00 00 00 05 00 00 00 01 31"},
      {"ReadOption reply, wrong machine", EncodeReply(MsgType::ReadOption, 5, wrong_machine),
       "5a 56 4c 4b 01 92 00 00 00 00 00 05 00 00 00 02 00 02"},
      {"ReadInfo vendor", EncodeRequest(9, vendor),
       "5a 56 4c 4b 01 20 00 00 00 00 00 09 00 00 00 05 00 00 00 00 04"},
      {"Goodbye", EncodeRequest(13, MakeRequest(MsgType::Goodbye)),
       "5a 56 4c 4b 01 02 00 00 00 00 00 0d 00 00 00 00"},
      {"reply to unknown type 0x30", EncodeReply(static_cast<MsgType>(0x30), 14, unsupported),
       "5a 56 4c 4b 01 b0 00 00 00 00 00 0e 00 00 00 02 00 05"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToHex(c.frame), c.hex) << c.name;
}

// --- the frames docs/protocol.md prints -----------------------------------

// Found from this file's own path, so the test reads the document of the
// tree it was built from.
std::string ProtocolDocument() {
  // Three parent_path steps go from tests/protocol/wire_test.cpp up to the tree's root. If the
  // file is not there the stream reads nothing and the string is empty, and the tests using it
  // fail on finding no frames or sections.
  const auto path = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
                    "docs" / "protocol.md";
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lowercase only, as ToHex writes, so a line whose first four characters include uppercase hex is
// not taken for a dump line.
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The leading two-digit hex words of `text`, up to the first word that is not one.
Bytes LeadingHexBytes(std::string_view text) {
  Bytes bytes;
  std::istringstream words{std::string(text)};
  std::string word;
  // Stops at the first word that is not exactly two hex digits, such as the "|ZVLK...|" text
  // column or trailing prose.
  while (words >> word && word.size() == 2 && IsHexDigit(word[0]) && IsHexDigit(word[1]))
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(word, nullptr, 16)));
  return bytes;
}

struct DumpedFrame {
  std::size_t line = 0;  // where its dump starts in the document
  Bytes bytes;
  bool offsets_run_on = true;  // each dump line's offset is the bytes before it
};

// Every frame the document prints as a hex dump, in order:
//   0000  5a 56 4c 4b 01 01 00 00  00 00 00 01 00 00 00 14  |ZVLK............|
// A dump line at offset 0000 starts a new frame. `before` stops the search
// at the first line that begins with it.
std::vector<DumpedFrame> DumpedFrames(const std::string& document, std::string_view before = {}) {
  std::vector<DumpedFrame> frames;
  std::istringstream lines(document);
  std::string line;
  for (std::size_t number = 1; std::getline(lines, line); ++number) {
    if (!before.empty() && line.rfind(before, 0) == 0) break;
    // A dump line starts with a four-digit hex offset followed by two spaces, and the size check
    // guarantees there is text after that prefix.
    const bool dump = line.size() > 6 && IsHexDigit(line[0]) && IsHexDigit(line[1]) &&
                      IsHexDigit(line[2]) && IsHexDigit(line[3]) && line.compare(4, 2, "  ") == 0;
    if (!dump) continue;
    const auto offset = static_cast<std::size_t>(std::stoi(line.substr(0, 4), nullptr, 16));
    // Offset 0 opens a new frame; dump lines before the first such line are skipped by the check
    // below.
    if (offset == 0) frames.push_back(DumpedFrame{number, {}, true});
    if (frames.empty()) continue;
    DumpedFrame& frame = frames.back();
    // With 16 bytes per line, a second line at offset 0010 (16) matches the 16 bytes already
    // collected; any other offset marks the frame as not running on.
    if (offset != frame.bytes.size()) frame.offsets_run_on = false;
    // Takes the text between the prefix and the '|' column; when the line has no '|', find returns
    // npos and substr keeps the rest of the line.
    const Bytes bytes = LeadingHexBytes(std::string_view(line).substr(6, line.find('|') - 6));
    frame.bytes.insert(frame.bytes.end(), bytes.begin(), bytes.end());
  }
  return frames;
}

// Decodes a whole frame and encodes what it decoded to: a frame the codec
// reads and writes back unchanged is one the codec would send. Empty when
// the frame does not decode.
Bytes ReencodedFrame(const Bytes& frame) {
  Header header;
  // A frame whose header does not decode, or whose declared length differs from the bytes shown,
  // yields empty bytes, so the comparison in the test fails and shows the whole dump.
  if (frame.size() < kHeaderSize || DecodeHeader(frame.data(), header) != HeaderError::None ||
      header.payload_length != frame.size() - kHeaderSize)
    return {};
  const Bytes payload = PayloadOf(frame);
  // The reply bit is cleared so replies are decoded with the type of the request they answer.
  const auto type = static_cast<MsgType>(header.type & ~kReplyBit);
  if (header.type & kReplyBit) {
    const auto reply = DecodeReplyPayload(type, payload);
    return reply ? EncodeReply(type, header.request_id, *reply) : Bytes{};
  }
  // Request types the codec does not know are rebuilt from the raw payload, so a documented frame
  // with an unknown type is checked only for its header and framing.
  if (!IsKnownRequestType(header.type)) return EncodeFrame(header.type, header.request_id, payload);
  const auto request = DecodeRequestPayload(type, payload);
  return request ? EncodeRequest(header.request_id, *request) : Bytes{};
}

TEST(WireDocument, EveryDumpedFrameIsOneTheCodecWritesByteForByte) {
  // Version 1's frames: section 14's keyed ones are checked by tests/keylink.
  const std::vector<DumpedFrame> frames = DumpedFrames(ProtocolDocument(), "## 14.");
  ASSERT_FALSE(frames.empty()) << "no frames found in docs/protocol.md";
  for (const DumpedFrame& frame : frames) {
    SCOPED_TRACE("docs/protocol.md line " + std::to_string(frame.line));
    EXPECT_TRUE(frame.offsets_run_on) << "a dump line's offset does not follow the bytes before it";
    EXPECT_EQ(ToHex(ReencodedFrame(frame.bytes)), ToHex(frame.bytes));
  }
}

// The worked example is one conversation: requests numbered from 1, each
// but the goodbye followed by its reply, the goodbye last.
TEST(WireDocument, TheWorkedPassIsOneConversationInOrder) {
  const std::string document = ProtocolDocument();
  const std::size_t pass = document.find("\n## 11. Worked example");
  ASSERT_NE(pass, std::string::npos) << "the worked example is not in docs/protocol.md";
  // Only the frames between the worked example's heading and "## 12." are taken, so dumps
  // elsewhere in the document cannot break the pairing.
  const std::vector<DumpedFrame> frames = DumpedFrames(document.substr(pass), "## 12.");
  ASSERT_FALSE(frames.empty());
  std::uint32_t next_id = 1;
  // Each turn consumes one request and, unless it is the Goodbye, its reply; next_id advances once
  // per pair, so requests must be numbered 1, 2, 3 and so on.
  for (std::size_t i = 0; i < frames.size(); ++next_id) {
    Header request;
    ASSERT_EQ(DecodeHeader(frames[i].bytes.data(), request), HeaderError::None);
    EXPECT_EQ(request.request_id, next_id) << "request at frame " << i;
    EXPECT_EQ(request.type & kReplyBit, 0) << "frame " << i << " should be a request";
    ++i;
    // A Goodbye has no reply and must be the document's last frame; any frame after it fails the
    // check below.
    if (request.type == static_cast<std::uint8_t>(MsgType::Goodbye)) {
      EXPECT_EQ(i, frames.size()) << "frames after the goodbye";
      break;
    }
    ASSERT_LT(i, frames.size()) << "request " << next_id << " has no reply";
    Header reply;
    ASSERT_EQ(DecodeHeader(frames[i].bytes.data(), reply), HeaderError::None);
    EXPECT_EQ(reply.type, request.type | kReplyBit) << "reply at frame " << i;
    EXPECT_EQ(reply.request_id, request.request_id) << "reply at frame " << i;
    ++i;
  }
}

// Each line of the document's list of malformed frames is one that a
// terminal must refuse: a bad header, a reply type, or a complete payload
// that does not decode.
TEST(WireDocument, TheListedMalformedFramesAreMalformed) {
  const std::string document = ProtocolDocument();
  const std::size_t list = document.find("**Malformed.**");
  ASSERT_NE(list, std::string::npos);
  // The list is the first fenced block after the "**Malformed.**" marker; each of its lines is one
  // frame.
  const std::size_t begin = document.find("```\n", list) + 4;
  const std::size_t end = document.find("```", begin);
  std::istringstream lines(document.substr(begin, end - begin));
  std::string line;
  int listed = 0;
  while (std::getline(lines, line)) {
    SCOPED_TRACE(line);
    ++listed;
    const Bytes frame = LeadingHexBytes(line);
    // Guarantees DecodeHeader has a full header to read before it is called.
    ASSERT_GE(frame.size(), kHeaderSize);
    Header header;
    // A header error or a reply type already makes the frame one a terminal refuses, so such lines
    // need no payload check.
    if (DecodeHeader(frame.data(), header) != HeaderError::None) continue;
    if (header.type & kReplyBit) continue;
    // The payload must be shown in full; otherwise a decode failure could come from the truncation
    // rather than from the listed fault.
    ASSERT_EQ(frame.size() - kHeaderSize, header.payload_length) << "the payload is not all shown";
    const auto type = static_cast<MsgType>(header.type);
    EXPECT_FALSE(DecodeRequestPayload(type, PayloadOf(frame)).has_value());
  }
  EXPECT_GT(listed, 0);
}

// --- malformed input -------------------------------------------------------

TEST(WireMalformed, HeadersThatAreRejected) {
  // The case table below writes over one byte of this header at a time, so each case tests exactly
  // one field against an otherwise valid header.
  const Bytes good = FromHex("5a 56 4c 4b 01 12 00 00 00 00 00 05 00 01 00 00");  // 64 KiB: the limit
  Header header;
  ASSERT_EQ(DecodeHeader(good.data(), header), HeaderError::None);
  EXPECT_EQ(header.payload_length, kMaxPayload);
  struct Case {
    const char* name;
    std::size_t offset;
    std::uint8_t byte;
    HeaderError error;
  };
  const Case cases[] = {
      {"magic first byte", 0, 'z', HeaderError::BadMagic},
      {"magic last byte", 3, 'J', HeaderError::BadMagic},
      {"version 0", 4, 0, HeaderError::BadVersion},
      {"version 2", 4, 2, HeaderError::BadVersion},
      {"first reserved byte", 6, 1, HeaderError::BadReserved},
      {"second reserved byte", 7, 0x80, HeaderError::BadReserved},
      {"one byte past the limit", 15, 0x01, HeaderError::Oversize},
      {"length in the top byte", 12, 0xFF, HeaderError::Oversize},
  };
  for (const Case& c : cases) {
    // A fresh copy per case, so only the one byte named by the case differs from the good header.
    Bytes bad = good;
    bad[c.offset] = c.byte;
    EXPECT_EQ(DecodeHeader(bad.data(), header), c.error) << c.name;
  }
}

TEST(WireMalformed, RequestPayloadsThatAreRejected) {
  struct Case {
    const char* name;
    MsgType type;
    const char* hex;
  };
  const Case cases[] = {
      {"empty Hello", MsgType::Hello, ""},
      {"Hello without its name", MsgType::Hello, "00 01"},
      {"Hello name past the end", MsgType::Hello, "00 01 00 05 41 42"},
      {"Goodbye with a byte", MsgType::Goodbye, "00"},
      {"SetEnabled short machine", MsgType::SetEnabled, "00 00 01"},
      {"SetEnabled without flag", MsgType::SetEnabled, "00 00 00 01"},
      {"SetEnabled flag 2", MsgType::SetEnabled, "00 00 00 01 02"},
      {"SetEnabled flag ff", MsgType::SetEnabled, "00 00 00 01 ff"},
      {"SetEnabled extra byte", MsgType::SetEnabled, "00 00 00 01 01 00"},
      {"WriteOption without value", MsgType::WriteOption, "00 00 00 01 00 01 41"},
      {"WriteOption value past the end", MsgType::WriteOption, "00 00 00 01 00 01 41 00 02 31"},
      {"WriteOption extra byte", MsgType::WriteOption, "00 00 00 01 00 01 41 00 01 31 00"},
      {"ReadOption key length past the end", MsgType::ReadOption, "00 00 00 01 ff ff 41"},
      {"ReadOption half a length", MsgType::ReadOption, "00 00 00 01 00"},
      {"Restart extra byte", MsgType::Restart, "00 00 00 01 00"},
      {"Restart short machine", MsgType::Restart, "00 00"},
      {"ReadInfo item 0", MsgType::ReadInfo, "00 00 00 01 00"},
      {"ReadInfo item 6", MsgType::ReadInfo, "00 00 00 01 06"},
      {"ReadInfo without item", MsgType::ReadInfo, "00 00 00 01"},
      {"unknown type", static_cast<MsgType>(0x30), ""},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(DecodeRequestPayload(c.type, FromHex(c.hex)).has_value()) << c.name;
}

TEST(WireMalformed, ReplyPayloadsThatAreRejected) {
  struct Case {
    const char* name;
    MsgType type;
    const char* hex;
  };
  const Case cases[] = {
      {"empty", MsgType::SetEnabled, ""},
      {"half a status", MsgType::SetEnabled, "00"},
      {"status past the last code", MsgType::SetEnabled, "00 07"},
      {"status ffff", MsgType::Restart, "ff ff"},
      {"extra byte after status", MsgType::SetEnabled, "00 00 00"},
      {"Hello without version", MsgType::Hello, "00 00"},
      {"Hello without name", MsgType::Hello, "00 00 00 01"},
      {"ReadOption ok without value", MsgType::ReadOption, "00 00"},
      {"ReadOption value past the end", MsgType::ReadOption, "00 00 00 03 31"},
      {"ReadOption refused with a value", MsgType::ReadOption, "00 01 00 01 31"},
      {"ReadInfo extra byte", MsgType::ReadInfo, "00 00 00 01 31 32"},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(DecodeReplyPayload(c.type, FromHex(c.hex)).has_value()) << c.name;
}

TEST(WireMalformed, EncodingRefusesWhatNoPeerWouldAccept) {
  Request write = MakeRequest(MsgType::WriteOption);
  // 0x10000 is one more than a u16 length can hold.
  write.key = std::string(0x10000, 'k');  // past a u16 length
  EXPECT_THROW(EncodeRequest(1, write), std::length_error);
  write.key = std::string(0xFFFF, 'k');  // each text fits, together past 64 KiB
  write.value = "v";
  EXPECT_THROW(EncodeRequest(1, write), std::length_error);
  // Machine (4), key length (2), value length (2) and the one-byte value "v" leave exactly this
  // many bytes for the key, so the payload is kMaxPayload and the encode succeeds.
  write.key = std::string(kMaxPayload - 4 - 2 - 2 - 1, 'k');  // exactly at the limit
  EXPECT_EQ(EncodeRequest(1, write).size(), kHeaderSize + kMaxPayload);
  // EncodeFrame enforces the same limit on a raw payload, one byte over it here.
  EXPECT_THROW(EncodeFrame(0x11, 1, Bytes(kMaxPayload + 1)), std::length_error);
}

TEST(WireTypes, RequestTypesAndWhichAreAddressed) {
  for (int type = 0; type < 256; ++type) {
    // Every byte value from 0 to 255 is checked, so any type accepted outside 0x01, 0x02, 0x10 to
    // 0x13 and 0x20 fails.
    const bool known = type == 0x01 || type == 0x02 || (type >= 0x10 && type <= 0x13) || type == 0x20;
    EXPECT_EQ(IsKnownRequestType(static_cast<std::uint8_t>(type)), known) << type;
  }
  EXPECT_FALSE(IsTerminalAddressed(MsgType::Hello));
  EXPECT_FALSE(IsTerminalAddressed(MsgType::Goodbye));
  EXPECT_TRUE(IsTerminalAddressed(MsgType::ReadInfo));
}

}  // namespace
}  // namespace zv::proto
