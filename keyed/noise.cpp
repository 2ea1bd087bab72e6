/*
 * Implements the Noise handshake for NN, NNpsk0 and NNpsk2 over X25519 and ChaChaPoly, with
 * BLAKE2b or SHA256. CipherState pairs an AEAD with a 64-bit nonce counter. SymmetricState holds
 * the chaining key ck_ and the transcript hash h_ and derives keys through HMAC-based HKDF.
 * HandshakeState mixes in the prologue, then alternates WriteMessage and ReadMessage by role over
 * each message's token list, ends by encrypting the payload, and after both messages Split hands
 * out the transport ciphers. Every failure marks the state dead and wipes the ephemeral private
 * key.
 */
#include "noise.h"

#include <algorithm>
#include <stdexcept>

namespace zv::keyed::noise {
namespace {

// The all-ones nonce is never used for a message; the counter stops with NonceExhausted when it
// reaches it.
constexpr std::uint64_t kReservedNonce = ~std::uint64_t{0};

struct PatternName {
  Pattern pattern;
  const char* name;
};
// Shared by Name and Parse, so each pattern has one spelling in both directions.
constexpr PatternName kPatterns[] = {{Pattern::NN, "NN"}, {Pattern::NNpsk0, "NNpsk0"}, {Pattern::NNpsk2, "NNpsk2"}};

const char* HashName(HashAlgo hash) { return hash == HashAlgo::Blake2b ? "BLAKE2b" : "SHA256"; }

}  // namespace

// For {NNpsk0, Blake2b} this gives "Noise_NNpsk0_25519_ChaChaPoly_BLAKE2b".
std::string Protocol::Name() const {
  std::string name = "Noise_";
  for (const PatternName& p : kPatterns)
    if (p.pattern == pattern) name += p.name;
  return name + "_25519_ChaChaPoly_" + HashName(hash);
}

// Builds all six pattern and hash pairs and compares their full names, so only an exact,
// case-sensitive name parses.
std::optional<Protocol> Protocol::Parse(std::string_view name) {
  for (const PatternName& p : kPatterns)
    for (HashAlgo hash : {HashAlgo::Blake2b, HashAlgo::Sha256}) {
      const Protocol candidate{p.pattern, hash};
      if (candidate.Name() == name) return candidate;
    }
  return std::nullopt;
}

const char* ErrorName(Error error) {
  switch (error) {
    case Error::None: return "none";
    case Error::NotMyTurn: return "not this side's turn";
    case Error::Finished: return "handshake already finished";
    case Error::Dead: return "an earlier failure ended the handshake";
    case Error::MessageTooLong: return "message longer than 65535 bytes";
    case Error::MessageTooShort: return "message too short";
    case Error::BadPeerKey: return "unusable public key from the peer";
    case Error::DecryptFailed: return "authentication failed";
    case Error::NonceExhausted: return "nonce exhausted";
  }
  return "unknown";
}

// ---- CipherState (5.1)

void CipherState::InitializeKey(ByteView key) {
  if (aead_)
    aead_->Rekey(key);
  else
    aead_.emplace(key);
  // Both a first key and a rekey restart the nonce at 0.
  n_ = 0;
}

Error CipherState::EncryptWithAd(ByteView ad, ByteView plaintext, Bytes& out) {
  if (!aead_) {
    // Before any key is mixed in, as in plain NN's first message, the payload travels as it is.
    out.insert(out.end(), plaintext.begin(), plaintext.end());
    return Error::None;
  }
  if (n_ == kReservedNonce) return Error::NonceExhausted;
  // The nonce advances after each encryption; on decryption it advances only after the tag
  // verifies, so a failed message consumes none.
  aead_->Encrypt(n_++, ad, plaintext, out);
  return Error::None;
}

Error CipherState::DecryptWithAd(ByteView ad, ByteView ciphertext, Bytes& out) {
  if (!aead_) {
    out.insert(out.end(), ciphertext.begin(), ciphertext.end());
    return Error::None;
  }
  if (n_ == kReservedNonce) return Error::NonceExhausted;
  if (!aead_->Decrypt(n_, ad, ciphertext, out)) return Error::DecryptFailed;
  ++n_;
  return Error::None;
}

// ---- SymmetricState (5.2)

SymmetricState::SymmetricState(HashAlgo hash, std::string_view protocol_name)
    : hash_(hash), hash_size_(primitive::HashSize(hash)), hmac_(hash) {
  const ByteView name(reinterpret_cast<const std::uint8_t*>(protocol_name.data()), protocol_name.size());
  // "Noise_NNpsk0_25519_ChaChaPoly_BLAKE2b" is 37 bytes and fits a 64-byte hash, so it is padded;
  // the 36-byte SHA256 name exceeds 32 and is hashed.
  if (name.size() <= hash_size_)
    h_.Assign(name);  // zero-padded to HASHLEN
  else
    primitive::Hash(hash_, {name}, h_.data());
  // The chaining key starts as a copy of the initial hash.
  ck_ = h_;
}

void SymmetricState::Hkdf(ByteView input_key_material, Secret<64>* second, Secret<64>* third) {
  Secret<64> temp_key;
  // temp_key = HMAC(ck, ikm); ck then becomes the first output, HMAC(temp_key, 0x01), and each
  // later output chains the previous one with the next counter byte.
  hmac_.Compute(ck_.first(hash_size_), {input_key_material}, temp_key.data());
  const ByteView key = temp_key.first(hash_size_);
  const std::uint8_t one = 1, two = 2, three = 3;
  hmac_.Compute(key, {ByteView(&one, 1)}, ck_.data());
  hmac_.Compute(key, {ck_.first(hash_size_), ByteView(&two, 1)}, second->data());
  if (third) hmac_.Compute(key, {second->first(hash_size_), ByteView(&three, 1)}, third->data());
}

void SymmetricState::MixKey(ByteView input_key_material) {
  Secret<64> temp_k;
  Hkdf(input_key_material, &temp_k, nullptr);
  cipher_.InitializeKey(temp_k.first(kKeySize));  // truncated when HASHLEN is 64
}

void SymmetricState::MixHash(ByteView data) {
  Secret<64> next;
  primitive::Hash(hash_, {h_.first(hash_size_), data}, next.data());
  h_ = next;
}

void SymmetricState::MixKeyAndHash(ByteView input_key_material) {
  Secret<64> temp_h, temp_k;
  Hkdf(input_key_material, &temp_h, &temp_k);
  MixHash(temp_h.first(hash_size_));
  cipher_.InitializeKey(temp_k.first(kKeySize));
}

Error SymmetricState::EncryptAndHash(ByteView plaintext, Bytes& out) {
  const std::size_t start = out.size();
  const Error error = cipher_.EncryptWithAd(HandshakeHash(), plaintext, out);
  // Only the ciphertext appended by this call is hashed, not whatever out already held.
  if (error == Error::None) MixHash(ByteView(out).subspan(start));
  return error;
}

Error SymmetricState::DecryptAndHash(ByteView ciphertext, Bytes& out) {
  const Error error = cipher_.DecryptWithAd(HandshakeHash(), ciphertext, out);
  // The ciphertext as received is hashed, so both sides mix identical bytes into h.
  if (error == Error::None) MixHash(ciphertext);
  return error;
}

std::pair<CipherState, CipherState> SymmetricState::Split() const {
  // HKDF(ck, zerolen, 2) on a copy: Split leaves the state as it was.
  SymmetricState copy_of_keys(hash_, "");
  copy_of_keys.ck_ = ck_;
  Secret<64> temp_k2;
  copy_of_keys.Hkdf(ByteView(), &temp_k2, nullptr);
  std::pair<CipherState, CipherState> pair;
  pair.first.InitializeKey(copy_of_keys.ck_.first(kKeySize));  // temp_k1
  pair.second.InitializeKey(temp_k2.first(kKeySize));
  return pair;
}

// ---- HandshakeState (5.3, with the psk tokens of section 9)

HandshakeState::HandshakeState(const HandshakeOptions& options)
    : protocol_(options.protocol),
      role_(options.role),
      symmetric_(options.protocol.hash, options.protocol.Name()),
      psk_(options.psk),
      fixed_ephemeral_(options.fixed_ephemeral) {
  // A psk pattern without a key fails at construction, not partway through the handshake.
  if (protocol_.UsesPsk() && !psk_) throw std::invalid_argument(protocol_.Name() + " needs a pre-shared key");
  // The prologue enters h first, and h is the associated data of every payload, so a different
  // prologue fails decryption like a different key.
  symmetric_.MixHash(options.prologue);
}

const std::vector<HandshakeState::Token>& HandshakeState::MessagePattern() const {
  // -> e / <- e, ee, with psk0 putting "psk" first in the first message and
  // psk2 putting it last in the second (section 9.4).
  static const std::vector<Token> kNN[2] = {{Token::E}, {Token::E, Token::EE}};
  static const std::vector<Token> kNNpsk0[2] = {{Token::Psk, Token::E}, {Token::E, Token::EE}};
  static const std::vector<Token> kNNpsk2[2] = {{Token::E}, {Token::E, Token::EE, Token::Psk}};
  switch (protocol_.pattern) {
    case Pattern::NNpsk0: return kNNpsk0[next_message_];
    case Pattern::NNpsk2: return kNNpsk2[next_message_];
    case Pattern::NN: break;
  }
  return kNN[next_message_];
}

bool HandshakeState::IsMyTurnToWrite() const {
  // The initiator writes message 0, the responder message 1.
  return !IsFinished() && (next_message_ == 0) == (role_ == Role::Initiator);
}

Error HandshakeState::Fail(Error error) {
  dead_ = true;
  Wipe(e_private_.data(), kKeySize);
  return error;
}

Error HandshakeState::Advance() {
  // The ephemeral private key has done its work once "ee" is behind both
  // sides; it goes at once rather than when the state does.
  if (++next_message_ == 2) Wipe(e_private_.data(), kKeySize);
  return Error::None;
}

// The tokens both sides process alike: "ee" mixes in the shared secret,
// "psk" the pre-shared key.
bool HandshakeState::MixSecret(Token token) {
  if (token == Token::Psk) {
    symmetric_.MixKeyAndHash(psk_->view());
    return true;
  }
  Secret<kKeySize> shared;
  // X25519 rejects an unusable peer key, which the callers report as BadPeerKey.
  if (!primitive::X25519(e_private_.data(), re_, shared.data())) return false;
  symmetric_.MixKey(shared.view());
  return true;
}

Error HandshakeState::BeginStep() const {
  if (dead_) return Error::Dead;
  if (IsFinished()) return Error::Finished;
  return Error::None;
}

Error HandshakeState::WriteMessage(ByteView payload, Bytes& out) {
  if (const Error error = BeginStep(); error != Error::None) return error;
  if (!IsMyTurnToWrite()) return Fail(Error::NotMyTurn);
  const std::size_t start = out.size();
  for (Token token : MessagePattern()) {
    switch (token) {
      case Token::E: {
        if (fixed_ephemeral_)
          e_private_ = *fixed_ephemeral_;
        else
          primitive::RandomBytes(e_private_.data(), kKeySize, false);
        // A null peer key makes X25519 compute this side's public key from the private one.
        if (!primitive::X25519(e_private_.data(), nullptr, e_public_)) return Fail(Error::BadPeerKey);
        const ByteView e_public(e_public_, kKeySize);
        out.insert(out.end(), e_public.begin(), e_public.end());
        symmetric_.MixHash(e_public);
        // Psk patterns also feed e into the key, as both sides do, so the payload's key depends on
        // the ephemeral.
        if (protocol_.UsesPsk()) symmetric_.MixKey(e_public);
        break;
      }
      case Token::EE:
      case Token::Psk:
        if (!MixSecret(token)) return Fail(Error::BadPeerKey);
        break;
    }
  }
  if (const Error error = symmetric_.EncryptAndHash(payload, out); error != Error::None) return Fail(error);
  // An oversized message is cut back to start, leaving the caller's buffer as it was, and the
  // handshake dies.
  if (out.size() - start > kMaxMessage) {
    out.resize(start);
    return Fail(Error::MessageTooLong);
  }
  return Advance();
}

Error HandshakeState::ReadMessage(ByteView message, Bytes& out) {
  if (const Error error = BeginStep(); error != Error::None) return error;
  if (IsMyTurnToWrite()) return Fail(Error::NotMyTurn);
  if (message.size() > kMaxMessage) return Fail(Error::MessageTooLong);
  for (Token token : MessagePattern()) {
    switch (token) {
      case Token::E: {
        // Each E token needs 32 bytes; fewer kill the handshake before anything is mixed.
        if (message.size() < kKeySize) return Fail(Error::MessageTooShort);
        std::copy(message.begin(), message.begin() + kKeySize, re_);
        message = message.subspan(kKeySize);
        const ByteView re(re_, kKeySize);
        symmetric_.MixHash(re);
        if (protocol_.UsesPsk()) symmetric_.MixKey(re);
        break;
      }
      case Token::EE:
      case Token::Psk:
        if (!MixSecret(token)) return Fail(Error::BadPeerKey);
        break;
    }
  }
  // Once a key exists, the rest must hold at least the tag; without a key, an empty payload is
  // fine.
  if (symmetric_.HasKey() && message.size() < kTagSize) return Fail(Error::MessageTooShort);
  if (const Error error = symmetric_.DecryptAndHash(message, out); error != Error::None) return Fail(error);
  return Advance();
}

std::pair<CipherState, CipherState> HandshakeState::Split() const {
  if (!IsFinished() || dead_) throw std::logic_error("Split before the handshake finished");
  std::pair<CipherState, CipherState> ciphers = symmetric_.Split();
  // The initiator sends with the first cipher, so the responder swaps them, and first is always
  // this side's sending cipher.
  if (role_ == Role::Responder) std::swap(ciphers.first, ciphers.second);
  return ciphers;
}

}  // namespace zv::keyed::noise
