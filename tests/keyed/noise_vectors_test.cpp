// Every published vector in the Noise test vector file, run as data: both
// sides of the handshake with the vector's fixed ephemeral keys, then the
// transport messages in turn. The handshake hash and every message must
// match byte for byte, and each side must read back the other's payload.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "keyed/link.h"
#include "keyed/noise.h"
#include "vector_file.h"

namespace zv::keyed {
namespace {

using noise::Error;
using noise::HandshakeState;

// Compared as hex, so a mismatch shows where it lies.
std::string Hex(ByteView bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) (out += kHex[b >> 4]) += kHex[b & 0xF];
  return out;
}

noise::HandshakeOptions SideOptions(const noise::Protocol& protocol, noise::Role role, const test::Bytes& prologue,
                                    const std::vector<test::Bytes>& psks, const test::Bytes& ephemeral) {
  noise::HandshakeOptions options;
  options.protocol = protocol;
  options.role = role;
  options.prologue = prologue;
  if (!psks.empty()) options.psk.emplace(psks.front());
  options.fixed_ephemeral.emplace(ephemeral);
  return options;
}

// One message from writer to reader: the bytes on the wire and the payload
// the reader gets must be the vector's.
template <typename Writer, typename Reader>
void Exchange(Writer write, Reader read, const test::VectorMessage& expected, std::size_t index) {
  SCOPED_TRACE("message " + std::to_string(index));
  Bytes wire, payload;
  ASSERT_EQ(write(expected.payload, wire), Error::None);
  EXPECT_EQ(Hex(wire), Hex(expected.ciphertext));
  ASSERT_EQ(read(wire, payload), Error::None);
  EXPECT_EQ(Hex(payload), Hex(expected.payload));
}

void RunVector(const test::NoiseVector& v) {
  const std::optional<noise::Protocol> protocol = noise::Protocol::Parse(v.protocol_name);
  ASSERT_TRUE(protocol) << "a protocol we do not build: " << v.protocol_name;
  EXPECT_EQ(protocol->Name(), v.protocol_name);
  ASSERT_GE(v.messages.size(), 2u);
  HandshakeState initiator(SideOptions(*protocol, noise::Role::Initiator, v.init_prologue, v.init_psks, v.init_ephemeral));
  HandshakeState responder(SideOptions(*protocol, noise::Role::Responder, v.resp_prologue, v.resp_psks, v.resp_ephemeral));

  auto writes = [](HandshakeState& s) { return [&s](ByteView p, Bytes& o) { return s.WriteMessage(p, o); }; };
  auto reads = [](HandshakeState& s) { return [&s](ByteView m, Bytes& o) { return s.ReadMessage(m, o); }; };
  Exchange(writes(initiator), reads(responder), v.messages[0], 0);
  Exchange(writes(responder), reads(initiator), v.messages[1], 1);
  ASSERT_TRUE(initiator.IsFinished() && responder.IsFinished());
  EXPECT_EQ(Hex(initiator.HandshakeHash()), Hex(v.handshake_hash));
  EXPECT_EQ(Hex(responder.HandshakeHash()), Hex(v.handshake_hash));

  // Transport messages alternate, the initiator first, with empty associated data.
  auto [initiator_send, initiator_receive] = initiator.Split();
  auto [responder_send, responder_receive] = responder.Split();
  for (std::size_t i = 2; i < v.messages.size(); ++i) {
    const bool from_initiator = i % 2 == 0;
    noise::CipherState& send = from_initiator ? initiator_send : responder_send;
    noise::CipherState& receive = from_initiator ? responder_receive : initiator_receive;
    Exchange([&send](ByteView p, Bytes& o) { return send.EncryptWithAd({}, p, o); },
             [&receive](ByteView m, Bytes& o) { return receive.DecryptWithAd({}, m, o); }, v.messages[i], i);
  }
}

// The keyed link's own handshake is the standard one, not a variant: with
// the vector's keys it sends the vector's bytes and its sealed frames are
// the vector's transport messages (the link's frames have associated data,
// the vector's none, so frames are sealed here with an empty header).
void RunVectorThroughTheLink(const test::NoiseVector& v) {
  const Key psk = *Key::FromBytes(v.init_psks.at(0));
  LinkInitiator client(psk, v.init_prologue, EphemeralKey(v.init_ephemeral));
  LinkResponder terminal({*Key::FromBytes(v.resp_psks.at(0))}, v.resp_prologue, EphemeralKey(v.resp_ephemeral));
  Bytes first, second, payload;
  ASSERT_EQ(client.WriteFirst(v.messages[0].payload, first), LinkError::None);
  EXPECT_EQ(Hex(first), Hex(v.messages[0].ciphertext));
  ASSERT_EQ(terminal.ReadFirst(first, payload), LinkError::None);
  ASSERT_EQ(terminal.WriteSecond(v.messages[1].payload, second), LinkError::None);
  EXPECT_EQ(Hex(second), Hex(v.messages[1].ciphertext));
  ASSERT_EQ(client.ReadSecond(second, payload), LinkError::None);
  EXPECT_EQ(Hex(client.HandshakeHash()), Hex(v.handshake_hash));
  std::optional<SealedChannel> client_channel = client.TakeChannel(), terminal_channel = terminal.TakeChannel();
  ASSERT_TRUE(client_channel && terminal_channel);
  for (std::size_t i = 2; i < v.messages.size(); ++i) {
    SealedChannel& sender = i % 2 == 0 ? *client_channel : *terminal_channel;
    SealedChannel& receiver = i % 2 == 0 ? *terminal_channel : *client_channel;
    Bytes sealed, opened;
    ASSERT_EQ(sender.Seal({}, v.messages[i].payload, sealed), SealError::None);
    EXPECT_EQ(Hex(sealed), Hex(v.messages[i].ciphertext)) << "message " << i;
    ASSERT_EQ(receiver.Open({}, sealed, opened), SealError::None);
  }
}

TEST(NoiseVectors, EveryPublishedVectorMatchesByteForByte) {
  const std::vector<test::NoiseVector> vectors = test::ReadNoiseVectors(ZV_NOISE_VECTORS);
  std::set<std::string> names;
  for (const test::NoiseVector& v : vectors) {
    SCOPED_TRACE(v.protocol_name);
    RunVector(v);
    if (v.protocol_name == kLinkProtocolName) RunVectorThroughTheLink(v);
    names.insert(v.protocol_name);
  }
  // A short or emptied file must not pass by running nothing.
  const std::set<std::string> expected = {
      "Noise_NN_25519_ChaChaPoly_BLAKE2b",     "Noise_NN_25519_ChaChaPoly_SHA256",
      "Noise_NNpsk0_25519_ChaChaPoly_BLAKE2b", "Noise_NNpsk0_25519_ChaChaPoly_SHA256",
      "Noise_NNpsk2_25519_ChaChaPoly_BLAKE2b", "Noise_NNpsk2_25519_ChaChaPoly_SHA256"};
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace zv::keyed
