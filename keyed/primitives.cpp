#include "primitives.h"

#include <gcrypt.h>

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

namespace zv::keyed {

// memset called through a volatile pointer: the compiler cannot know what
// it calls, so it cannot drop the call as a dead store; and it runs at
// memset's speed, where a loop of volatile byte stores wiped a 4 KiB
// payload a byte at a time on every frame.
static void* (*const volatile wipe_memory)(void*, int, std::size_t) = std::memset;

void Wipe(void* data, std::size_t n) {
  if (n > 0) wipe_memory(data, 0, n);
}

bool EqualInConstantTime(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return difference == 0;
}

namespace primitive {
namespace {

// libgcrypt must be initialised once before any other call. Secure memory is
// switched off: our secrets live in Secret<>, which wipes itself, and
// libgcrypt wipes its own contexts when they are closed; locked pages would
// need privileges a technician's account may not have.
//
// On Linux every random byte comes straight from the kernel (getrandom),
// libgcrypt's "system" generator: its standard one polls the process for
// extra entropy on every request (getrusage, which walks every thread, and
// the clock) under one global lock, some 8 us of processor per ephemeral
// key and a queue when zvfleet's workers each open links; the kernel's
// generator is the one the platform itself trusts, at 0.3 us. Windows keeps
// the standard generator: the system one there has not been measured or
// reviewed, and the window opens one link per press.
void EnsureReady() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
#ifndef _WIN32
      gcry_control(GCRYCTL_SET_PREFERRED_RNG_TYPE, GCRY_RNG_TYPE_SYSTEM);
#endif
      if (!gcry_check_version("1.9.0"))
        throw std::runtime_error("libgcrypt 1.9.0 or later is needed for X25519");
      gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
  });
}

[[noreturn]] void Fail(const char* what, gcry_error_t error) {
  throw std::runtime_error(std::string("libgcrypt: ") + what + ": " + gcry_strerror(error));
}

void Check(gcry_error_t error, const char* what) {
  if (error) Fail(what, error);
}

int MdAlgo(HashAlgo algo) { return algo == HashAlgo::Blake2b ? GCRY_MD_BLAKE2B_512 : GCRY_MD_SHA256; }
int MacAlgo(HashAlgo algo) {
  return algo == HashAlgo::Blake2b ? GCRY_MAC_HMAC_BLAKE2B_512 : GCRY_MAC_HMAC_SHA256;
}

// Hashes the parts with an opened handle and copies the digest out.
void DigestInto(gcry_md_hd_t md, int algo, std::initializer_list<ByteView> parts, std::uint8_t* out,
                std::size_t size) {
  for (ByteView part : parts) gcry_md_write(md, part.data(), part.size());
  const unsigned char* digest = gcry_md_read(md, algo);
  for (std::size_t i = 0; i < size; ++i) out[i] = digest[i];
  gcry_md_close(md);  // wipes the context and the digest
}

}  // namespace

std::size_t HashSize(HashAlgo algo) { return algo == HashAlgo::Blake2b ? 64 : 32; }

void Hash(HashAlgo algo, std::initializer_list<ByteView> parts, std::uint8_t* out) {
  EnsureReady();
  // One call without a handle (opening one costs more than hashing a few
  // dozen bytes); the handle below serves only a longer list of parts.
  constexpr std::size_t kMaxParts = 4;
  if (parts.size() <= kMaxParts) {
    gcry_buffer_t buffers[kMaxParts] = {};
    std::size_t count = 0;
    for (ByteView part : parts) {
      buffers[count].data = const_cast<std::uint8_t*>(part.data());  // read only
      buffers[count].len = part.size();
      ++count;
    }
    Check(gcry_md_hash_buffers(MdAlgo(algo), 0, out, buffers, static_cast<int>(count)), "hash");
    return;
  }
  gcry_md_hd_t md = nullptr;
  Check(gcry_md_open(&md, MdAlgo(algo), 0), "hash");
  DigestInto(md, MdAlgo(algo), parts, out, HashSize(algo));
}

void Hmac(HashAlgo algo, ByteView key, std::initializer_list<ByteView> parts, std::uint8_t* out) {
  HmacHandle(algo).Compute(key, parts, out);
}

struct HmacHandle::Handle {
  gcry_mac_hd_t mac = nullptr;
  ~Handle() { gcry_mac_close(mac); }  // wipes the keyed state
};

HmacHandle::HmacHandle(HashAlgo algo) : algo_(algo), handle_(std::make_unique<Handle>()) {
  EnsureReady();
  Check(gcry_mac_open(&handle_->mac, MacAlgo(algo), 0, nullptr), "HMAC");
}
HmacHandle::HmacHandle(HmacHandle&&) noexcept = default;
HmacHandle& HmacHandle::operator=(HmacHandle&&) noexcept = default;
HmacHandle::~HmacHandle() = default;

void HmacHandle::Compute(ByteView key, std::initializer_list<ByteView> parts, std::uint8_t* out) {
  // setkey starts a fresh HMAC under the new key.
  gcry_error_t error = gcry_mac_setkey(handle_->mac, key.data(), key.size());
  for (ByteView part : parts)
    if (!error) error = gcry_mac_write(handle_->mac, part.data(), part.size());
  std::size_t size = HashSize(algo_);
  if (!error) error = gcry_mac_read(handle_->mac, out, &size);
  Check(error, "HMAC");
}

void KeyedBlake2b256(ByteView key, std::initializer_list<ByteView> parts, std::uint8_t* out) {
  EnsureReady();
  gcry_md_hd_t md = nullptr;
  Check(gcry_md_open(&md, GCRY_MD_BLAKE2B_256, 0), "BLAKE2b");
  if (gcry_error_t error = gcry_md_setkey(md, key.data(), key.size())) {
    gcry_md_close(md);
    Fail("BLAKE2b key", error);
  }
  DigestInto(md, GCRY_MD_BLAKE2B_256, parts, out, 32);
}

bool X25519(const std::uint8_t* private_key, const std::uint8_t* point, std::uint8_t* out) {
  EnsureReady();
  if (gcry_ecc_mul_point(GCRY_ECC_CURVE25519, out, private_key, point)) {
    Wipe(out, kDhSize);
    return false;
  }
  std::uint8_t any = 0;
  for (std::size_t i = 0; i < kDhSize; ++i) any |= out[i];
  return any != 0;
}

void RandomBytes(std::uint8_t* out, std::size_t n, bool long_term) {
  EnsureReady();
  gcry_randomize(out, n, long_term ? GCRY_VERY_STRONG_RANDOM : GCRY_STRONG_RANDOM);
}

struct Aead::Handle {
  gcry_cipher_hd_t cipher = nullptr;
  ~Handle() { gcry_cipher_close(cipher); }  // wipes the key schedule
  // Starts one message: the nonce, then the associated data.
  void Begin(std::uint64_t counter, ByteView ad) {
    std::uint8_t nonce[12] = {};
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
    Check(gcry_cipher_reset(cipher), "cipher reset");
    Check(gcry_cipher_setiv(cipher, nonce, sizeof nonce), "nonce");
    Check(gcry_cipher_authenticate(cipher, ad.data(), ad.size()), "associated data");
    Check(gcry_cipher_final(cipher), "cipher");
  }
};

Aead::Aead(ByteView key) : handle_(std::make_unique<Handle>()) {
  EnsureReady();
  if (key.size() != kCipherKeySize) throw std::invalid_argument("a cipher key is 32 bytes");
  Check(gcry_cipher_open(&handle_->cipher, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, 0), "cipher");
  Check(gcry_cipher_setkey(handle_->cipher, key.data(), key.size()), "cipher key");
}
void Aead::Rekey(ByteView key) {
  if (key.size() != kCipherKeySize) throw std::invalid_argument("a cipher key is 32 bytes");
  Check(gcry_cipher_setkey(handle_->cipher, key.data(), key.size()), "cipher key");
}
Aead::Aead(Aead&&) noexcept = default;
Aead& Aead::operator=(Aead&&) noexcept = default;
Aead::~Aead() = default;

void Aead::Encrypt(std::uint64_t nonce, ByteView ad, ByteView plaintext, Bytes& out) {
  handle_->Begin(nonce, ad);
  const std::size_t start = out.size();
  out.resize(start + plaintext.size() + kTagSize);
  if (!plaintext.empty())
    Check(gcry_cipher_encrypt(handle_->cipher, out.data() + start, plaintext.size(), plaintext.data(),
                              plaintext.size()),
          "encrypt");
  Check(gcry_cipher_gettag(handle_->cipher, out.data() + start + plaintext.size(), kTagSize), "tag");
}

bool Aead::Decrypt(std::uint64_t nonce, ByteView ad, ByteView ciphertext, Bytes& out) {
  if (ciphertext.size() < kTagSize) return false;
  handle_->Begin(nonce, ad);
  const std::size_t length = ciphertext.size() - kTagSize;
  const std::size_t start = out.size();
  out.resize(start + length);
  if (length > 0)
    Check(gcry_cipher_decrypt(handle_->cipher, out.data() + start, length, ciphertext.data(), length),
          "decrypt");
  if (gcry_cipher_checktag(handle_->cipher, ciphertext.data() + length, kTagSize) == 0) return true;
  // A forged message's plaintext never leaves this function.
  Wipe(out.data() + start, length);
  out.resize(start);
  return false;
}

}  // namespace primitive
}  // namespace zv::keyed
