/*
 * Runs frames after the handshake through the two Noise cipher states: Seal encrypts with the send
 * cipher, Open decrypts with the receive cipher. Any failure except an oversize payload goes
 * through Kill, so every later call returns Dead.
 */
#include "sealed.h"

namespace zv::keyed {

const char* SealErrorName(SealError error) {
  switch (error) {
    case SealError::None: return "none";
    case SealError::Dead: return "the link was already closed by an earlier failure";
    case SealError::TooLong: return "payload too long for one sealed frame";
    case SealError::BadTag: return "frame failed its check (changed, replayed, reordered or dropped)";
    case SealError::WrongCounter: return "frame out of order (wrong counter)";
    case SealError::CounterExhausted: return "frame counter exhausted";
  }
  return "unknown";
}

SealedChannel::SealedChannel(noise::CipherState send, noise::CipherState receive)
    : send_(std::move(send)), receive_(std::move(receive)) {}

SealError SealedChannel::Kill(SealError error) {
  dead_ = true;
  return error;
}

SealError SealedChannel::Seal(ByteView header, ByteView payload, Bytes& out) {
  if (dead_) return SealError::Dead;
  if (payload.size() > kMaxSealedPayload) return SealError::TooLong;
  // Every EncryptWithAd error is reported as CounterExhausted and ends the channel; the TooLong
  // check above leaves it alive.
  if (send_.EncryptWithAd(header, payload, out) != noise::Error::None) return Kill(SealError::CounterExhausted);
  return SealError::None;
}

SealError SealedChannel::Open(ByteView header, ByteView sealed, Bytes& out) {
  if (dead_) return SealError::Dead;
  switch (receive_.DecryptWithAd(header, sealed, out)) {
    case noise::Error::None: return SealError::None;
    case noise::Error::NonceExhausted: return Kill(SealError::CounterExhausted);
    // Every other error, including a sealed frame shorter than its tag, is reported as BadTag.
    default: return Kill(SealError::BadTag);
  }
}

SealError SealedChannel::Open(ByteView header, ByteView sealed, std::uint64_t claimed_counter, Bytes& out) {
  if (dead_) return SealError::Dead;
  // A frame claiming counter 5 when receive_ is at 4 fails here, before any decryption.
  if (claimed_counter != receive_.Nonce()) return Kill(SealError::WrongCounter);
  return Open(header, sealed, out);
}

}  // namespace zv::keyed
