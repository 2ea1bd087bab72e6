/*
 * Builds keyed links one step at a time on top of Context and Probe. HelloV2 connects and checks a
 * version 2 Hello reply, and SendMessage1 starts the handshake bound to both Hello frames.
 * ReadHandshakeReply and FinishHandshake then read message 2 and turn the initiator into a
 * FrameSeal, and OpenKeyed chains all of these. Each step writes into the one KeyedLink, and a
 * later step relies on what an earlier one filled in: hello for the serial, the two Hello frames
 * for the prologue, initiator for message 2, and seal for every sealed request. Any mismatch is
 * thrown as a Failure naming what was due.
 */
#include "keyed_kit.h"

#include <algorithm>
#include <array>

#include "case_kit.h"
#include "cli/address.h"

namespace zv::conform {

using proto::Bytes;
using proto::MsgType;
using proto::Reply;
using proto::Status;

namespace {

// The header type a Handshake reply must carry: the request's type with the reply bit set,
// compared in FinishHandshake.
constexpr std::uint8_t kHandshakeReply = keylink::kHandshake | proto::kReplyBit;

// Two lowercase hex digits, high nibble first: 0x8a gives "8a" (8 from 0x8a >> 4, 'a' from 0x8a &
// 15).
std::string TypeText(std::uint8_t type) {
  static const char digits[] = "0123456789abcdef";
  return std::string{digits[type >> 4], digits[type & 15]};
}

// What came back where a keyed frame was due, for a failure.
std::string DescribeKeyed(const Received& received) {
  // Anything but a whole frame falls back to the generic description; a frame shows its type and
  // raw bytes, since its payload is sealed and cannot be decoded here.
  if (received.what != Got::Frame) return Describe(received);
  return "a frame of type " + TypeText(received.header.type) + ": " + Hex(received.raw);
}

// Reads with the keyed header version and the sealed payload limit, so a frame of the keyed link
// passes the header check that the default ReadFrame would fail as BadHeader.
Received ReadKeyedFrame(Context& c, KeyedLink& k) {
  return k.link.probe->ReadFrame(c.timeout(), keylink::kKeyedVersion, keylink::kMaxSealedPayload);
}

}  // namespace

std::string OwnSource(Context& c, int n) {
  if (!cli::IsLoopbackAddress(c.settings().target.address)) return {};
  return "127.0.0." + std::to_string(n);
}

void SealedGoodbye(Context& c, KeyedLink& k) { c.Send(k.link, SealedRequest(k, GoodbyeOf())); }

void NeedKey(Context& c) {
  // NotAsked rather than Failure: a run without a key cannot reach the case, so it is reported as
  // not asked instead of failed.
  if (!c.settings().key) {
    throw NotAsked{"a keyed case: run with --keys FILE, a key file holding the terminal's key"};
  }
}

void NeedNoKey(Context& c) {
  if (c.settings().key) {
    throw NotAsked{"a case for a terminal without a key: run without --keys against one"};
  }
}

keyed::Key TerminalKey(Context& c, const std::string& serial) {
  NeedKey(c);
  // Empty when no key follows from the key file and this serial; the Failure then shows the serial
  // as it was received.
  std::optional<keyed::Key> key = keylink::TerminalKey(*c.settings().key, serial);
  if (!key) {
    throw Failure{"a serial a key can be derived from (1 to 64 bytes) in the Hello reply", Printable(serial)};
  }
  return *key;
}

keyed::EphemeralKey FixedEphemeral(std::uint8_t seed) {
  std::array<std::uint8_t, keyed::noise::kKeySize> bytes{};
  // Byte i is seed + 7*i modulo 256: seed 3 gives 03 0a 11 18 and so on, the same bytes on every
  // run, so a handshake made with it is repeatable.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return keyed::EphemeralKey(keyed::ByteView(bytes.data(), bytes.size()));
}

keyed::Key OtherKey(const keyed::Key& key) {
  std::array<std::uint8_t, keyed::kKeySize> bytes{};
  std::copy(key.bytes().begin(), key.bytes().end(), bytes.begin());
  // Flipping the lowest bit of the first byte gives a key one bit away from the input: a first
  // byte of 0x40 becomes 0x41.
  bytes[0] ^= 0x01;
  return *keyed::Key::FromBytes(keyed::ByteView(bytes.data(), bytes.size()));
}

Link ConnectFrom(Context& c, const std::string& source) {
  if (source.empty()) return c.Connect();
  Link link;
  if (!link.probe->Connect(c.settings().target, c.timeout(), source)) {
    throw Failure{"a TCP connection from " + source + " to " + c.settings().target.address + ":" +
                      std::to_string(c.settings().target.port),
                  "refused, or no answer"};
  }
  return link;
}

KeyedLink HelloV2(Context& c, const KeyedOptions& options) {
  NeedKey(c);
  KeyedLink k;
  k.link = ConnectFrom(c, options.source);
  k.hello_frame = proto::EncodeRequest(Id(k.link), HelloOf(options.version, options.client));
  c.Send(k.link, k.hello_frame);
  // The Hello reply is read with the default version 1 header, since the link is not keyed yet.
  const Received received = k.link.probe->ReadFrame(c.timeout());
  const std::string what = "a Hello of version 2 answered 0, version 2, with a serial and a keying of 01 or 02";
  // The id must be 1, so HelloV2 expects a fresh Link whose first id the Hello took.
  if (received.what != Got::Frame || received.header.type != 0x81 || received.header.request_id != 1) {
    throw Failure{what, Describe(received)};
  }
  // Version 2's layout is tried first. If it does not decode, version 1's layout is tried, so a
  // refused or busy answer skips through NeedLink instead of failing.
  const std::optional<keylink::HelloReplyV2> hello = keylink::DecodeHelloReplyV2(received.Payload());
  if (!hello) {
    const std::optional<Reply> v1 = proto::DecodeReplyPayload(MsgType::Hello, received.Payload());
    if (v1) NeedLink(*v1);
    throw Failure{what, v1 ? Describe(*v1, MsgType::Hello) + " (version 1's layout)" : Hex(received.raw)};
  }
  // NeedLink comes before the status check, so a refused or busy answer skips the case instead of
  // failing it.
  NeedLink(hello->reply);
  if (hello->reply.status != Status::Ok || hello->reply.version != keylink::kKeyedVersion) {
    throw Failure{what, Describe(hello->reply, MsgType::Hello)};
  }
  // The raw frames, byte for byte, feed the prologue in SendMessage1; any difference from what the
  // terminal saw makes message 2's tag fail.
  k.hello_reply_frame = received.raw;
  k.hello = *hello;
  return k;
}

void SendMessage1(Context& c, KeyedLink& k, const KeyedOptions& options) {
  // options.key lets a case handshake with another key (wrong, new or old); otherwise the key
  // follows from the serial in the Hello reply.
  const keyed::Key key = options.key ? *options.key : TerminalKey(c, k.hello.fields.serial);
  // A fresh initiator on each call, with message1 cleared, so a case may send message 1 again on
  // the same link.
  k.initiator.emplace(key, keylink::Prologue(k.hello_frame, k.hello_reply_frame), options.ephemeral);
  k.message1.clear();
  if (k.initiator->WriteFirst({}, k.message1) != keyed::LinkError::None) {
    throw Failure{"message 1 made", "the handshake library refused it"};
  }
  c.Send(k.link, keylink::EncodeKeyedFrame(keylink::kHandshake, Id(k.link), k.message1));
}

Received ReadHandshakeReply(Context& c, KeyedLink& k) {
  const auto start = Clock::now();
  Received received = ReadKeyedFrame(c, k);
  // Only the wait for the reply is timed, not the sending of message 1.
  k.handshake_took = std::chrono::duration_cast<Ms>(Clock::now() - start);
  return received;
}

void FinishHandshake(Context& c, KeyedLink& k, const Received& reply) {
  (void)c;
  const std::string what = "a Handshake reply of status 0 with message 2 (50 bytes)";
  // The id must be next_id - 1, the value left after message 1 went out; a frame sent between
  // message 1 and this call would shift it.
  if (reply.what != Got::Frame || reply.header.type != kHandshakeReply ||
      reply.header.request_id != k.link.next_id - 1) {
    throw Failure{what, DescribeKeyed(reply)};
  }
  const Bytes payload = reply.Payload();
  // A two-byte payload of 00 then kWrongKey is the terminal's wrong-key answer, reported apart
  // from other bad payloads.
  if (payload.size() == 2 && payload[0] == 0 && payload[1] == keylink::kWrongKey) {
    throw Failure{what, "status 7 wrong key: the terminal does not hold the key of the key file"};
  }
  // A good payload is two zero status bytes followed by message 2 alone.
  if (payload.size() != 2 + keylink::kHandshakeMessageSize || payload[0] != 0 || payload[1] != 0) {
    throw Failure{what, Hex(reply.raw)};
  }
  k.message2.assign(payload.begin() + 2, payload.end());
  Bytes empty;
  // Message 2 carries no payload of its own, so any plaintext coming out of ReadSecond is also a
  // failure.
  if (k.initiator->ReadSecond(k.message2, empty) != keyed::LinkError::None || !empty.empty()) {
    throw Failure{"message 2 sealed under the key and both Hellos (its tag checks)",
                  "its tag fails: the terminal holds another key, or bound other Hello frames"};
  }
  std::optional<keyed::SealedChannel> channel = k.initiator->TakeChannel();
  if (!channel) throw Failure{"the handshake's keys", "none: the handshake library gave no channel"};
  k.seal.emplace(std::move(*channel));
}

KeyedLink OpenKeyed(Context& c, const KeyedOptions& options) {
  KeyedLink k = HelloV2(c, options);
  SendMessage1(c, k, options);
  FinishHandshake(c, k, ReadHandshakeReply(c, k));
  return k;
}

// Both Failure and Skip count as not open. The link is dropped on return, and with it its Probe,
// whose destructor closes the socket.
bool TryOpenKeyed(Context& c) {
  try {
    OpenKeyed(c);
    return true;
  } catch (const Failure&) {
    return false;
  } catch (const Skip&) {
    return false;
  }
}

Bytes SealedRaw(KeyedLink& k, std::uint8_t type, const Bytes& plaintext) {
  return k.seal->Seal(type, Id(k.link), plaintext);
}

Bytes SealedRequest(KeyedLink& k, const proto::Request& request) {
  return SealedRaw(k, static_cast<std::uint8_t>(request.type), proto::EncodeRequestPayload(request));
}

Bytes ReadSealedReply(Context& c, KeyedLink& k, std::uint8_t type, std::uint32_t id, Bytes* raw) {
  const Received received = ReadKeyedFrame(c, k);
  // raw is filled before any check, so a case sees the frame even when this throws.
  if (raw) *raw = received.raw;
  const std::string what = "a sealed reply to request " + std::to_string(id) + " (type " + TypeText(type) + ")";
  if (received.what != Got::Frame) throw Failure{what, Describe(received)};
  const Bytes sealed = received.Payload();
  Bytes plain;
  // The seal is checked first; the header's type and id are compared only once Open has accepted
  // the frame.
  if (!k.seal->Open(received.raw.data(), sealed, plain)) {
    throw Failure{what + " whose seal checks (header, counter, tag)", "a frame that fails its check: " +
                                                                          Hex(received.raw)};
  }
  const auto reply_type = static_cast<std::uint8_t>(type | proto::kReplyBit);
  if (received.header.type != reply_type || received.header.request_id != id) {
    throw Failure{what, "type " + TypeText(received.header.type) + ", id " +
                            std::to_string(received.header.request_id)};
  }
  return plain;
}

Reply SealedCall(Context& c, KeyedLink& k, const proto::Request& request) {
  // next_id is read before the request is sealed, and the reply is then checked against that
  // value.
  const std::uint32_t id = k.link.next_id;
  c.Send(k.link, SealedRequest(k, request));
  const Bytes plain = ReadSealedReply(c, k, static_cast<std::uint8_t>(request.type), id);
  const std::optional<Reply> reply = proto::DecodeReplyPayload(request.type, plain);
  if (!reply) {
    throw Failure{std::string("a sealed ") + proto::MsgTypeName(request.type) +
                      " reply whose plaintext decodes as its type defines",
                  Hex(plain)};
  }
  return *reply;
}

keylink::TerminalReport ReadState(Context& c, KeyedLink& k) {
  const std::uint32_t id = k.link.next_id;
  c.Send(k.link, SealedRaw(k, keylink::kReadState, keylink::EncodeMachineRequest(c.machine())));
  const Bytes plain = ReadSealedReply(c, k, keylink::kReadState, id);
  const std::optional<keylink::ReadStateReply> reply = keylink::DecodeReadStateReply(plain);
  if (!reply || reply->status != Status::Ok) {
    throw Failure{"ReadState answered 0 with its fields (14.7)", Hex(plain)};
  }
  return reply->report;
}

namespace {

// Returns the status number as received, unchecked, so the caller decides which statuses its case
// allows.
std::uint16_t StatusOnly(Context& c, KeyedLink& k, std::uint8_t type, const Bytes& payload, const char* name) {
  const std::uint32_t id = k.link.next_id;
  c.Send(k.link, SealedRaw(k, type, payload));
  const Bytes plain = ReadSealedReply(c, k, type, id);
  const std::optional<std::uint16_t> status = keylink::DecodeStatusOnly(plain);
  if (!status) throw Failure{std::string("a reply to ") + name + " of the status alone", Hex(plain)};
  return *status;
}

}  // namespace

std::uint16_t SetKey(Context& c, KeyedLink& k, const keyed::Key& key) {
  return StatusOnly(c, k, keylink::kSetKey, keylink::EncodeSetKeyRequest(c.machine(), key), "SetKey");
}

std::uint16_t CommitKey(Context& c, KeyedLink& k) {
  return StatusOnly(c, k, keylink::kCommitKey, keylink::EncodeMachineRequest(c.machine()), "CommitKey");
}

void ExpectSealedServed(Context& c, KeyedLink& k, const std::string& after) {
  // ReadInfo of item 1 on the terminal's machine number stands for any sealed request being
  // served.
  const Reply reply = SealedCall(c, k, InfoOf(c.machine(), 1));
  if (reply.status != Status::Ok) {
    throw Failure{"the keyed link still served after " + after + " (ReadInfo 01 answered 0 ok)",
                  Describe(reply, MsgType::ReadInfo)};
  }
}

std::optional<std::string> ReadWifi(Context& c) {
  // A new keyed link of its own, so it reads what the terminal holds now, whatever link the caller
  // has open.
  KeyedLink k = OpenKeyed(c);
  const Reply reply = SealedCall(c, k, ReadOf(c.machine(), kKey));
  // An unknown option is an allowed answer and comes back empty; any status other than Ok or
  // UnknownOption fails.
  if (reply.status == Status::UnknownOption) return std::nullopt;
  if (reply.status != Status::Ok) {
    throw Failure{"ReadOption WIFI answered 0 or 3", Describe(reply, MsgType::ReadOption)};
  }
  return reply.text;
}

}  // namespace zv::conform
