// The terminal link's wire format: frame header, message types, status codes
// and the payload encoding of every request and reply. docs/protocol.md is
// the normative description; this header is its one implementation, shared
// by the SDK component and the reference terminal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::proto {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::array<std::uint8_t, 4> kMagic = {'Z', 'V', 'L', 'K'};
inline constexpr std::uint8_t kProtocolVersion = 1;
inline constexpr std::size_t kHeaderSize = 16;
// Largest payload either side accepts. Checked against the header's length
// field before any buffer is sized from it.
inline constexpr std::uint32_t kMaxPayload = 64 * 1024;
// Sent where an SDK operation has no machine number of its own
// (ReadVendorName); every terminal accepts it as "whichever you are".
inline constexpr std::uint32_t kAnyMachine = 0;

enum class MsgType : std::uint8_t {
  Hello = 0x01,
  Goodbye = 0x02,
  SetEnabled = 0x10,
  WriteOption = 0x11,
  ReadOption = 0x12,
  Restart = 0x13,
  ReadInfo = 0x20,
};
// A reply carries its request's type with the high bit set.
inline constexpr std::uint8_t kReplyBit = 0x80;

enum class Status : std::uint16_t {
  Ok = 0,
  Refused = 1,
  WrongMachine = 2,
  UnknownOption = 3,
  BadRequest = 4,
  Unsupported = 5,
  Busy = 6,
};

enum class InfoItem : std::uint8_t {
  FirmwareVersion = 1,
  ProductName = 2,
  DeviceText = 3,
  VendorName = 4,
  SerialNumber = 5,
};

struct Header {
  std::uint8_t version = kProtocolVersion;
  std::uint8_t type = 0;
  std::uint32_t request_id = 0;
  std::uint32_t payload_length = 0;
};

enum class HeaderError { None, BadMagic, BadVersion, BadReserved, Oversize };

// The one set of words for a header's faults, in the terminal's log and the
// SDK's reasons alike.
const char* HeaderErrorName(HeaderError error);

// Decodes the 16 header bytes at `bytes`. A header that names a payload over
// kMaxPayload is an error here, so no caller ever allocates from a hostile
// length.
HeaderError DecodeHeader(const std::uint8_t* bytes, Header& out);
// The same for a link of another version (docs/protocol.md 14: a keyed
// link's frames after the Hello carry 02 and a sealed payload's length).
HeaderError DecodeHeader(const std::uint8_t* bytes, Header& out, std::uint8_t version,
                         std::uint32_t max_payload);
void EncodeHeader(const Header& header, std::uint8_t* out);
Bytes EncodeFrame(std::uint8_t type, std::uint32_t request_id,
                  const Bytes& payload);

// Payload fields in the encoding of docs/protocol.md 3, for this codec and
// for the keyed link's payloads (keylink/).
class PayloadWriter {
 public:
  void U8(std::uint8_t v) { out_.push_back(v); }
  void U16(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v >> 8));
    U8(static_cast<std::uint8_t>(v));
  }
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v >> 16));
    U16(static_cast<std::uint16_t>(v));
  }
  // Throws std::length_error for a text over 65535 bytes.
  void Text(std::string_view text);
  // Throws std::length_error for a payload over kMaxPayload.
  Bytes Take();

 private:
  Bytes out_;
};

// Every getter fails once the payload runs short; the caller then checks
// AtEnd() so that trailing bytes are caught too.
class PayloadReader {
 public:
  explicit PayloadReader(const Bytes& in, std::size_t from = 0) : in_(in), pos_(from) {}
  bool U8(std::uint8_t& v) {
    if (in_.size() - pos_ < 1) return false;
    v = in_[pos_++];
    return true;
  }
  bool U16(std::uint16_t& v) {
    std::uint8_t hi = 0, lo = 0;
    if (!U8(hi) || !U8(lo)) return false;
    v = static_cast<std::uint16_t>((hi << 8) | lo);
    return true;
  }
  bool U32(std::uint32_t& v) {
    std::uint16_t hi = 0, lo = 0;
    if (!U16(hi) || !U16(lo)) return false;
    v = (static_cast<std::uint32_t>(hi) << 16) | lo;
    return true;
  }
  bool Text(std::string& v) {
    std::uint16_t length = 0;
    if (!U16(length) || in_.size() - pos_ < length) return false;
    v.assign(reinterpret_cast<const char*>(in_.data()) + pos_, length);
    pos_ += length;
    return true;
  }
  std::size_t Position() const { return pos_; }
  bool AtEnd() const { return pos_ == in_.size(); }

 private:
  const Bytes& in_;
  std::size_t pos_;
};

// A request, whichever its type; fields a type does not carry stay default.
struct Request {
  MsgType type = MsgType::Hello;
  std::uint32_t machine = 0;        // every type but Hello and Goodbye
  std::uint16_t version = 0;        // Hello: the client's protocol version
  std::string client;               // Hello: the client's software name
  bool enabled = false;             // SetEnabled
  InfoItem item = InfoItem::FirmwareVersion;  // ReadInfo
  std::string key;                  // WriteOption, ReadOption
  std::string value;                // WriteOption
};

struct Reply {
  Status status = Status::Ok;
  std::uint16_t version = 0;  // Hello: the terminal's protocol version
  std::string text;           // Hello: terminal name; ReadOption/ReadInfo: value
};

bool IsKnownRequestType(std::uint8_t type);
bool IsTerminalAddressed(MsgType type);
// Whether a reply of this type with this status carries a text field.
bool ReplyHasText(MsgType type, Status status);

Bytes EncodeRequestPayload(const Request& request);
// nullopt when the payload is truncated, has bytes left over or holds an
// out-of-range field: a malformed frame.
std::optional<Request> DecodeRequestPayload(MsgType type, const Bytes& payload);

Bytes EncodeReplyPayload(MsgType type, const Reply& reply);
std::optional<Reply> DecodeReplyPayload(MsgType type, const Bytes& payload);

// Whole frames, for the common case.
Bytes EncodeRequest(std::uint32_t request_id, const Request& request);
Bytes EncodeReply(MsgType type, std::uint32_t request_id, const Reply& reply);

const char* StatusName(Status status);
const char* MsgTypeName(MsgType type);

}  // namespace zv::proto
