// The cryptographic primitives, every one of them libgcrypt's: this file is
// the only place that calls it. Nothing here is a primitive of our own;
// these are thin calls with the sizes Noise fixes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "secret.h"

namespace zv::keyed::primitive {

inline constexpr std::size_t kDhSize = 32;      // X25519 keys and shared secrets
inline constexpr std::size_t kCipherKeySize = 32;
inline constexpr std::size_t kTagSize = 16;     // Poly1305
inline constexpr std::size_t kMaxHashSize = 64;

enum class HashAlgo { Blake2b, Sha256 };
std::size_t HashSize(HashAlgo algo);

// HASH(parts[0] || parts[1] || ...) into out (HashSize(algo) bytes).
void Hash(HashAlgo algo, std::initializer_list<ByteView> parts, std::uint8_t* out);
// HMAC-HASH(key, parts[0] || ...) into out (HashSize(algo) bytes).
void Hmac(HashAlgo algo, ByteView key, std::initializer_list<ByteView> parts, std::uint8_t* out);

// The same over one handle kept open for a run of HMACs (a handshake's
// HKDF chain): opening a handle costs several times what a short HMAC
// does. Closing it wipes the last key.
class HmacHandle {
 public:
  explicit HmacHandle(HashAlgo algo);
  HmacHandle(HmacHandle&&) noexcept;
  HmacHandle& operator=(HmacHandle&&) noexcept;
  ~HmacHandle();

  void Compute(ByteView key, std::initializer_list<ByteView> parts, std::uint8_t* out);

 private:
  struct Handle;
  HashAlgo algo_;
  std::unique_ptr<Handle> handle_;
};
// BLAKE2b-256 keyed with key (1..64 bytes) over the parts, into out (32 bytes).
void KeyedBlake2b256(ByteView key, std::initializer_list<ByteView> parts, std::uint8_t* out);

// X25519(private_key, point); point null means the base point, so the
// result is the public key. False when libgcrypt refuses the point or the
// result is all zeros (a peer's low-order point, which would make the
// shared secret known to anyone).
bool X25519(const std::uint8_t* private_key, const std::uint8_t* point, std::uint8_t* out);

// Bytes from libgcrypt's random source. long_term: the strongest level,
// for keys that live beyond one link.
void RandomBytes(std::uint8_t* out, std::size_t n, bool long_term);

// ChaCha20-Poly1305 as Noise uses it: a 96-bit nonce of 32 zero bits and the
// 64-bit counter little-endian; the tag follows the ciphertext.
class Aead {
 public:
  explicit Aead(ByteView key);
  Aead(Aead&&) noexcept;
  // A new key on the same handle (Noise's MixKey replaces the key often).
  void Rekey(ByteView key);
  Aead& operator=(Aead&&) noexcept;
  ~Aead();

  // Appends ciphertext and tag to out.
  void Encrypt(std::uint64_t nonce, ByteView ad, ByteView plaintext, Bytes& out);
  // Appends the plaintext to out; false (out unchanged) when the tag fails.
  bool Decrypt(std::uint64_t nonce, ByteView ad, ByteView ciphertext, Bytes& out);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

}  // namespace zv::keyed::primitive
