// The keyed link's handshake: Noise_NNpsk0_25519_ChaChaPoly_BLAKE2b, used
// unmodified. Two messages, one round trip:
//   client -> terminal: e (32 bytes), payload sealed (payload + 16-byte tag)
//   terminal -> client: e (32 bytes), payload sealed (payload + 16-byte tag)
// psk0 mixes the key in before the first message is sealed, so the
// terminal learns at the first message, before it acts on anything, whether
// the client holds the key, and can say "wrong key" and slow that source
// down; the client learns the same of the terminal from the reply. Each
// side's fresh ephemeral key gives every link keys of its own (a recorded
// link replays into nothing) and forward secrecy against a later stolen
// key. The prologue binds what went before in the clear (the Hello frames):
// a changed Hello fails the first message like a wrong key.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "key.h"
#include "noise.h"
#include "sealed.h"

namespace zv::keyed {

inline constexpr std::string_view kLinkProtocolName = "Noise_NNpsk0_25519_ChaChaPoly_BLAKE2b";
// Bytes each handshake message adds to its payload: the ephemeral key and the tag.
inline constexpr std::size_t kHandshakeOverhead = noise::kKeySize + noise::kTagSize;
inline constexpr std::size_t kMaxHandshakePayload = noise::kMaxMessage - kHandshakeOverhead;

enum class LinkError {
  None,
  WrongKey,    // the message was sealed under another key (or another prologue)
  Malformed,   // too short or too long, or an unusable public key
  OutOfOrder,  // a call out of the handshake's order
  Dead,        // an earlier failure ended the handshake
};
const char* LinkErrorName(LinkError error);

// Tests only: fixed ephemeral private keys make a handshake reproducible.
using EphemeralKey = Secret<noise::kKeySize>;

class LinkInitiator {
 public:
  LinkInitiator(const Key& key, ByteView prologue, std::optional<EphemeralKey> fixed_ephemeral = std::nullopt);

  // Appends the first message to out.
  LinkError WriteFirst(ByteView payload, Bytes& out);
  // Reads the terminal's reply, appending its payload to out.
  LinkError ReadSecond(ByteView message, Bytes& payload);
  // Once ReadSecond succeeded: the channel, which is taken only once.
  std::optional<SealedChannel> TakeChannel();
  ByteView HandshakeHash() const { return handshake_.HandshakeHash(); }

 private:
  noise::HandshakeState handshake_;
  bool taken_ = false;
};

class LinkResponder {
 public:
  // candidates: the keys the terminal accepts, most often one; two while a
  // rotation has set a new key but not yet committed it.
  LinkResponder(std::vector<Key> candidates, ByteView prologue,
                std::optional<EphemeralKey> fixed_ephemeral = std::nullopt);

  // WrongKey when the first message verifies under none of the candidates.
  LinkError ReadFirst(ByteView message, Bytes& payload);
  // Which candidate the client proved it holds (after ReadFirst).
  std::size_t MatchedKey() const { return matched_; }
  LinkError WriteSecond(ByteView payload, Bytes& out);
  std::optional<SealedChannel> TakeChannel();
  ByteView HandshakeHash() const;

 private:
  std::vector<Key> candidates_;
  Bytes prologue_;
  std::optional<EphemeralKey> fixed_ephemeral_;
  std::optional<noise::HandshakeState> handshake_;  // the one whose key matched
  std::size_t matched_ = 0;
  bool dead_ = false;
  bool taken_ = false;
};

}  // namespace zv::keyed
