// The Noise Protocol Framework, revision 34, for the patterns the keyed link
// may use: NN, NNpsk0 and NNpsk2 over 25519, ChaChaPoly and BLAKE2b or
// SHA256. CipherState, SymmetricState and HandshakeState follow the
// document's section 5 step by step (its names in the comments), so a
// reader can hold the two side by side; the primitives are libgcrypt's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "primitives.h"
#include "secret.h"

namespace zv::keyed::noise {

using primitive::HashAlgo;

inline constexpr std::size_t kKeySize = 32;          // DH keys, cipher keys, PSKs
inline constexpr std::size_t kTagSize = primitive::kTagSize;
inline constexpr std::size_t kMaxMessage = 65535;    // every Noise message (section 3)

enum class Pattern { NN, NNpsk0, NNpsk2 };

// A protocol name, "Noise_<pattern>_25519_ChaChaPoly_<hash>".
struct Protocol {
  Pattern pattern = Pattern::NN;
  HashAlgo hash = HashAlgo::Blake2b;

  std::string Name() const;
  // Nothing for a name outside the set above.
  static std::optional<Protocol> Parse(std::string_view name);
  bool UsesPsk() const { return pattern != Pattern::NN; }
};

enum class Error {
  None,
  NotMyTurn,        // write when a read is due, or the reverse
  Finished,         // the handshake is over; Split() is next
  Dead,             // an earlier failure ended this state
  MessageTooLong,   // over 65535 bytes, written or read
  MessageTooShort,  // a read message ends inside a key or a tag
  BadPeerKey,       // the peer's public key gives no usable shared secret
  DecryptFailed,    // a tag did not verify: a wrong key, a changed message or prologue
  NonceExhausted,   // 2^64-1 messages: the session must end
};
const char* ErrorName(Error error);

// Section 5.1. k empty until InitializeKey; n counts messages.
class CipherState {
 public:
  void InitializeKey(ByteView key);
  bool HasKey() const { return aead_.has_value(); }
  void SetNonce(std::uint64_t nonce) { n_ = nonce; }
  std::uint64_t Nonce() const { return n_; }
  // Append to out; without a key the text passes unchanged.
  Error EncryptWithAd(ByteView ad, ByteView plaintext, Bytes& out);
  // n advances only when the tag verifies.
  Error DecryptWithAd(ByteView ad, ByteView ciphertext, Bytes& out);

 private:
  std::optional<primitive::Aead> aead_;
  std::uint64_t n_ = 0;
};

// Section 5.2.
class SymmetricState {
 public:
  SymmetricState(HashAlgo hash, std::string_view protocol_name);  // InitializeSymmetric
  void MixKey(ByteView input_key_material);
  void MixHash(ByteView data);
  void MixKeyAndHash(ByteView input_key_material);
  ByteView HandshakeHash() const { return h_.first(hash_size_); }
  Error EncryptAndHash(ByteView plaintext, Bytes& out);
  Error DecryptAndHash(ByteView ciphertext, Bytes& out);
  bool HasKey() const { return cipher_.HasKey(); }
  // (initiator to responder, responder to initiator)
  std::pair<CipherState, CipherState> Split() const;

 private:
  // HKDF(ck, ikm, outputs) of section 4.3; ck takes the first output.
  void Hkdf(ByteView input_key_material, Secret<64>* second, Secret<64>* third);

  HashAlgo hash_;
  std::size_t hash_size_;
  primitive::HmacHandle hmac_;  // one handle for every HKDF of the handshake
  Secret<64> ck_;
  Secret<64> h_;
  CipherState cipher_;
};

enum class Role { Initiator, Responder };

struct HandshakeOptions {
  Protocol protocol;
  Role role = Role::Initiator;
  Bytes prologue;
  // Required by the psk patterns, ignored by NN.
  std::optional<Secret<kKeySize>> psk;
  // Tests only: this private key in place of a fresh random one, so a run
  // reproduces published vectors.
  std::optional<Secret<kKeySize>> fixed_ephemeral;
};

// Section 5.3, for the two-message patterns above. Any failure leaves the
// state dead: every later call returns Error::Dead.
class HandshakeState {
 public:
  // Throws std::invalid_argument when a psk pattern has no psk.
  explicit HandshakeState(const HandshakeOptions& options);

  // Appends the message to out.
  Error WriteMessage(ByteView payload, Bytes& out);
  // Appends the peer's payload to out.
  Error ReadMessage(ByteView message, Bytes& out);

  bool IsMyTurnToWrite() const;
  bool IsFinished() const { return next_message_ == 2; }
  bool IsDead() const { return dead_; }
  // h: the same on both sides once finished, for channel binding.
  ByteView HandshakeHash() const { return symmetric_.HandshakeHash(); }
  // Once finished: (cipher for what this side sends, cipher for what it
  // receives).
  std::pair<CipherState, CipherState> Split() const;

 private:
  enum class Token { E, EE, Psk };
  const std::vector<Token>& MessagePattern() const;
  Error Fail(Error error);
  Error BeginStep() const;
  Error Advance();
  bool MixSecret(Token token);

  Protocol protocol_;
  Role role_;
  SymmetricState symmetric_;
  std::optional<Secret<kKeySize>> psk_;
  std::optional<Secret<kKeySize>> fixed_ephemeral_;
  Secret<kKeySize> e_private_;
  std::uint8_t e_public_[kKeySize] = {};
  std::uint8_t re_[kKeySize] = {};
  int next_message_ = 0;
  bool dead_ = false;
};

}  // namespace zv::keyed::noise
