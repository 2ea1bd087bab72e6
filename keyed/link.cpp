/*
 * Builds the two-message keyed link handshake on top of noise::HandshakeState and reports Noise
 * failures as LinkError values. The initiator writes the first message and reads the second. The
 * responder, holding one or more candidate keys, replays the first message under each candidate,
 * keeps the attempt that decrypts and then writes the second message. After a successful
 * handshake, TakeChannel splits the state into a SealedChannel exactly once per side, guarded by a
 * taken flag. Any responder failure sets dead_, which turns every later call into Dead or an empty
 * channel.
 */
#include "link.h"

#include <stdexcept>

namespace zv::keyed {
namespace {

noise::HandshakeOptions LinkOptions(noise::Role role, const Key& key, ByteView prologue,
                                    const std::optional<EphemeralKey>& fixed_ephemeral) {
  noise::HandshakeOptions options;
  // The protocol name is a fixed constant that Parse recognises, so the dereference always finds a
  // value.
  options.protocol = *noise::Protocol::Parse(kLinkProtocolName);
  options.role = role;
  options.prologue.assign(prologue.begin(), prologue.end());
  options.psk = key.secret();
  options.fixed_ephemeral = fixed_ephemeral;
  return options;
}

// NotMyTurn, Finished and NonceExhausted break out of the switch and arrive at OutOfOrder.
LinkError FromNoise(noise::Error error) {
  switch (error) {
    case noise::Error::None: return LinkError::None;
    case noise::Error::DecryptFailed: return LinkError::WrongKey;
    case noise::Error::MessageTooLong:
    case noise::Error::MessageTooShort:
    case noise::Error::BadPeerKey: return LinkError::Malformed;
    case noise::Error::Dead: return LinkError::Dead;
    case noise::Error::NotMyTurn:
    case noise::Error::Finished:
    case noise::Error::NonceExhausted: break;
  }
  return LinkError::OutOfOrder;
}

// taken is set before Split, so a second call returns nothing instead of handing out the same keys
// twice.
std::optional<SealedChannel> ChannelOf(const noise::HandshakeState& handshake, bool& taken) {
  if (taken || !handshake.IsFinished() || handshake.IsDead()) return std::nullopt;
  taken = true;
  auto [send, receive] = handshake.Split();
  return SealedChannel(std::move(send), std::move(receive));
}

}  // namespace

const char* LinkErrorName(LinkError error) {
  switch (error) {
    case LinkError::None: return "none";
    case LinkError::WrongKey: return "wrong key";
    case LinkError::Malformed: return "malformed handshake message";
    case LinkError::OutOfOrder: return "handshake step out of order";
    case LinkError::Dead: return "the handshake already failed";
  }
  return "unknown";
}

LinkInitiator::LinkInitiator(const Key& key, ByteView prologue, std::optional<EphemeralKey> fixed_ephemeral)
    : handshake_(LinkOptions(noise::Role::Initiator, key, prologue, fixed_ephemeral)) {}

LinkError LinkInitiator::WriteFirst(ByteView payload, Bytes& out) {
  return FromNoise(handshake_.WriteMessage(payload, out));
}

LinkError LinkInitiator::ReadSecond(ByteView message, Bytes& payload) {
  return FromNoise(handshake_.ReadMessage(message, payload));
}

std::optional<SealedChannel> LinkInitiator::TakeChannel() { return ChannelOf(handshake_, taken_); }

LinkResponder::LinkResponder(std::vector<Key> candidates, ByteView prologue,
                             std::optional<EphemeralKey> fixed_ephemeral)
    : candidates_(std::move(candidates)),
      prologue_(prologue.begin(), prologue.end()),
      fixed_ephemeral_(std::move(fixed_ephemeral)) {
  // An empty candidate list could never verify a first message, so construction refuses it.
  if (candidates_.empty()) throw std::invalid_argument("a keyed responder needs at least one key");
}

LinkError LinkResponder::ReadFirst(ByteView message, Bytes& payload) {
  if (dead_) return LinkError::Dead;
  // A stored handshake means a first message was already accepted; a second ReadFirst is out of
  // order.
  if (handshake_) return LinkError::OutOfOrder;
  // Each candidate runs the first message afresh; the message carries no
  // Diffie-Hellman, so a try costs one HKDF chain and one tag check.
  LinkError error = LinkError::WrongKey;
  // With candidates {new, old} and a client holding old, the first try returns WrongKey, the
  // second None, and matched_ becomes 1.
  for (std::size_t i = 0; i < candidates_.size(); ++i) {
    noise::HandshakeState attempt(LinkOptions(noise::Role::Responder, candidates_[i], prologue_, fixed_ephemeral_));
    error = FromNoise(attempt.ReadMessage(message, payload));
    if (error == LinkError::None) {
      handshake_.emplace(std::move(attempt));
      matched_ = i;
      return error;
    }
    // Malformed or other non-key errors do not depend on the key, so trying the remaining
    // candidates would only repeat them.
    if (error != LinkError::WrongKey) break;  // malformed under every key alike
  }
  dead_ = true;
  return error;
}

LinkError LinkResponder::WriteSecond(ByteView payload, Bytes& out) {
  if (dead_) return LinkError::Dead;
  if (!handshake_) return LinkError::OutOfOrder;
  const LinkError error = FromNoise(handshake_->WriteMessage(payload, out));
  // A failed second message leaves the handshake unusable, so dead_ blocks TakeChannel.
  if (error != LinkError::None) dead_ = true;
  return error;
}

std::optional<SealedChannel> LinkResponder::TakeChannel() {
  if (dead_ || !handshake_) return std::nullopt;
  return ChannelOf(*handshake_, taken_);
}

// Before a first message is accepted there is no transcript, so an empty view is returned.
ByteView LinkResponder::HandshakeHash() const { return handshake_ ? handshake_->HandshakeHash() : ByteView(); }

}  // namespace zv::keyed
