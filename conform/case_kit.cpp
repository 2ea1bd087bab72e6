/*
 * Builds conformance test input byte by byte. RawFrame writes a frame header with every field
 * under the caller's control, so malformed frames can be made, and U32, TextField and Concat
 * assemble payloads. Harmless lists a fixed set of ordinary requests, and ExchangeEach sends
 * requests through a Context on a Link and collects each reply in order.
 */
#include "case_kit.h"

#include <algorithm>

#include "text/utf.h"

namespace zv::conform {

using proto::Bytes;

// The header is written big-endian as 4 magic bytes, version, type, a 2-byte reserved field, a
// 4-byte id and a 4-byte length: 16 bytes before the payload. length is written as given rather
// than taken from payload, so a frame can claim a size it does not have.
Bytes RawFrame(std::uint8_t type, std::uint32_t id, const Bytes& payload, std::uint32_t length,
               std::array<std::uint8_t, 4> magic, std::uint8_t version, std::uint16_t reserved) {
  Bytes frame(magic.begin(), magic.end());
  frame.push_back(version);
  frame.push_back(type);
  frame.push_back(static_cast<std::uint8_t>(reserved >> 8));
  frame.push_back(static_cast<std::uint8_t>(reserved));
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(id >> shift));
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(length >> shift));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// Uses the default magic, version and reserved values with the payload's true length.
Bytes RawFrame(std::uint8_t type, std::uint32_t id, const Bytes& payload) {
  return RawFrame(type, id, payload, static_cast<std::uint32_t>(payload.size()));
}

Bytes U32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes TextField(const std::string& text) {
  // A 2-byte big-endian length is followed by the bytes. For example, "WIFI" gives 00 04 and then
  // its four bytes.
  Bytes field(2 + text.size());
  field[0] = static_cast<std::uint8_t>(text.size() >> 8);
  field[1] = static_cast<std::uint8_t>(text.size());
  std::copy(text.begin(), text.end(), field.begin() + 2);
  return field;
}

std::string StatusText(proto::Status status) {
  return std::to_string(static_cast<int>(status)) + " " + proto::StatusName(status);
}

// Round-trips the text through UTF-16 and treats any text that changes on the way as not valid
// UTF-8.
bool ValidUtf8(const std::string& text) { return text::Utf16ToUtf8(text::Utf8ToUtf16(text)) == text; }

std::vector<proto::Request> Harmless(Context& c) {
  return {InfoOf(c.machine(), 1),       InfoOf(c.machine(), 2),          ReadOf(c.machine(), kKey),
          ReadOf(c.machine(), kUnknownKey), InfoOf(c.other_machine(), 1), ReadOf(c.other_machine(), kKey),
          EnableOf(c.other_machine(), true)};
}

std::vector<Received> ExchangeEach(Context& c, Link& link, const std::vector<proto::Request>& requests) {
  std::vector<Received> received;
  for (const auto& request : requests) {
    // Each request gets its id from Id(link) when it is encoded, and the replies keep the order of
    // the requests.
    received.push_back(c.Exchange(link, proto::EncodeRequest(Id(link), request)));
  }
  return received;
}

}  // namespace zv::conform
