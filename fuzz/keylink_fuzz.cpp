// The keyed link's own decoding (keylink/) and a keyed terminal's session
// past its handshake, on hostile bytes. The first byte picks:
//   0: the bytes go to the session raw, after a real handshake: nothing of
//      them may change the terminal (no key holder sealed them);
//   1: each piece is sealed by the harness, as a key holder would, so the
//      terminal's handling of sealed requests of any type and payload is
//      reached: every reply is a keyed frame with its tag;
//   2: the version 2 Hello reply, ReadState reply and SetKey decoders, and
//      a key file's text: no crash, and what decodes encodes back the same.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "keyed/link.h"
#include "keylink/key_file.h"
#include "keylink/keyed_frames.h"
#include "protocol/wire.h"
#include "terminal/keyed_terminal.h"
#include "terminal/session.h"
#include "terminal/terminal_state.h"

namespace {

using namespace zv;
using fuzz::Require;
using proto::Bytes;

keyed::Key FixedKey() {
  Bytes bytes(keyed::kKeySize, 0x5a);
  return *keyed::Key::FromBytes(bytes);
}

struct KeyedSession {
  term::TerminalState state{term::Config{}};
  term::KeyedTerminal keyed{FixedKey(), false, std::nullopt, {}};
  term::Session session{state, "127.0.0.9:5000", false, &keyed};
  std::optional<keylink::FrameSeal> seal;  // the client's

  // The Hello and the handshake, done as a client does them.
  KeyedSession() {
    proto::Request hello;
    hello.type = proto::MsgType::Hello;
    hello.version = keylink::kKeyedVersion;
    const Bytes hello_frame = proto::EncodeRequest(1, hello);
    const Bytes reply = Only(hello_frame);
    keyed::LinkInitiator initiator(FixedKey(), keylink::Prologue(hello_frame, reply));
    Bytes first, ignored;
    Require(initiator.WriteFirst({}, first) == keyed::LinkError::None, "message 1 is written");
    const Bytes answer = Only(keylink::EncodeKeyedFrame(keylink::kHandshake, 2, first));
    Require(answer.size() == proto::kHeaderSize + 2 + keylink::kHandshakeMessageSize, "the handshake is answered ok");
    Require(initiator.ReadSecond(Bytes(answer.begin() + proto::kHeaderSize + 2, answer.end()), ignored) ==
                keyed::LinkError::None,
            "message 2 proves the key");
    seal.emplace(*initiator.TakeChannel());
  }

  Bytes Only(const Bytes& frame) {
    const auto outcomes = session.Receive(frame.data(), frame.size());
    Require(outcomes.size() == 1, "one reply to a sound frame");
    return outcomes.front().reply;
  }
};

void RawAfterHandshake(const std::uint8_t* data, std::size_t size) {
  KeyedSession keyed;
  const auto wifi = keyed.state.ReadOption("WIFI");
  for (const auto& outcome : keyed.session.Receive(data, size))
    Require(outcome.reply.empty() && !outcome.restart, "nothing unsealed is answered or acted on");
  Require(keyed.state.ReadOption("WIFI") == wifi, "nothing unsealed changes an option");
  Require(keyed.state.Enabled(), "nothing unsealed disables the terminal");
}

void SealedByAKeyHolder(const std::uint8_t* data, std::size_t size) {
  KeyedSession keyed;
  // The harness holds only the client's sending seal, so replies are
  // checked for their shape: a keyed header and room for the tag.
  std::uint32_t id = 3;
  std::size_t at = 0;
  while (at + 2 <= size && !keyed.session.Closed()) {
    const std::uint8_t type = data[at];
    const std::size_t length = data[at + 1] % 48;
    at += 2;
    const std::size_t take = std::min(length, size - at);
    const Bytes payload(data + at, data + at + take);
    at += take;
    const Bytes frame = keyed.seal->Seal(type, id++, payload);
    for (const auto& outcome : keyed.session.Receive(frame.data(), frame.size())) {
      if (outcome.reply.empty()) continue;
      proto::Header header;
      Require(keylink::DecodeKeyedHeader(outcome.reply.data(), header) == proto::HeaderError::None,
              "a reply to a sealed request is a keyed frame");
      Require(outcome.reply.size() >= proto::kHeaderSize + keyed::kSealOverhead, "a sealed reply holds its tag");
    }
  }
}

void Decoders(const std::uint8_t* data, std::size_t size) {
  const Bytes bytes(data, data + size);
  if (const auto hello = keylink::DecodeHelloReplyV2(bytes))
    Require(keylink::EncodeHelloReplyV2(hello->reply, hello->fields) == bytes, "a Hello reply encodes back the same");
  if (const auto state = keylink::DecodeReadStateReply(bytes))
    Require(keylink::EncodeReadStateReply(state->status, state->report) == bytes, "ReadState encodes back the same");
  if (const auto set_key = keylink::DecodeSetKeyRequest(bytes))
    Require(keylink::EncodeSetKeyRequest(set_key->machine, set_key->key) == bytes, "SetKey encodes back the same");
  try {
    const keylink::KeyRing ring = keylink::KeyRing::Parse("fuzz", std::string(data, data + size));
    (void)ring.Find(0x7F000001);
  } catch (const keylink::KeyFileError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  switch (data[0] % 3) {
    case 0: RawAfterHandshake(data + 1, size - 1); break;
    case 1: SealedByAKeyHolder(data + 1, size - 1); break;
    default: Decoders(data + 1, size - 1); break;
  }
  return 0;
}
