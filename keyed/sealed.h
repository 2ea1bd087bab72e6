// Frames after the handshake: each one sealed with ChaCha20-Poly1305, its
// header as associated data (so a changed header fails like a changed
// payload) and a per-direction counter as the nonce (so a replayed,
// reordered or dropped frame fails too). The counter is implicit: both
// sides count, and nothing of it need travel. The first failure of any
// kind ends the channel: a link that has seen one forged frame is not
// trusted with the next.
#pragma once

#include <cstddef>
#include <cstdint>

#include "noise.h"
#include "secret.h"

namespace zv::keyed {

enum class SealError {
  None,
  Dead,            // an earlier failure ended the channel
  TooLong,         // payload over kMaxSealedPayload (Seal only; the channel lives on)
  BadTag,          // changed header, payload or tag; replayed, reordered or dropped frame
  WrongCounter,    // the counter the frame claims is not the one due
  CounterExhausted,
};
const char* SealErrorName(SealError error);

// Noise caps a message at 65535 bytes, tag included.
inline constexpr std::size_t kSealOverhead = noise::kTagSize;
inline constexpr std::size_t kMaxSealedPayload = noise::kMaxMessage - kSealOverhead;

class SealedChannel {
 public:
  // send: the cipher for frames this side sends; receive: for frames it
  // receives (HandshakeState::Split's order).
  SealedChannel(noise::CipherState send, noise::CipherState receive);

  // Appends payload sealed (ciphertext then 16-byte tag) to out.
  SealError Seal(ByteView header, ByteView payload, Bytes& out);
  // Appends the payload to out only when the frame is genuine and the next
  // one due; on any failure out is unchanged and the channel is dead.
  SealError Open(ByteView header, ByteView sealed, Bytes& out);
  // The same, for a protocol whose header carries the counter too: a frame
  // claiming another counter fails as WrongCounter before any decryption
  // (and the claimed counter, being in the header, is authenticated too).
  SealError Open(ByteView header, ByteView sealed, std::uint64_t claimed_counter, Bytes& out);

  std::uint64_t NextSendCounter() const { return send_.Nonce(); }
  std::uint64_t NextReceiveCounter() const { return receive_.Nonce(); }
  bool IsDead() const { return dead_; }

 private:
  SealError Kill(SealError error);

  noise::CipherState send_;
  noise::CipherState receive_;
  bool dead_ = false;
};

}  // namespace zv::keyed
