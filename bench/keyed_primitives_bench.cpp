// What the keyed link's cryptography costs, each libgcrypt path we use set
// beside the other paths libgcrypt offers for the same result, in one run:
//  - X25519: gcry_ecc_mul_point (ours) against the S-expression path
//    (gcry_pk_genkey for a key pair, gcry_pk_encrypt for a shared secret);
//  - HMAC: a handle opened per HMAC against one handle re-keyed (ours);
//  - a sealed frame: a cipher handle opened and keyed per frame against one
//    handle per direction with a new nonce per frame (ours);
//  - the whole handshake, both sides, as the link runs it.
//  - 32 random bytes (an ephemeral key): run once as it is and once with
//    --standard-rng, which starts libgcrypt with its standard generator in
//    place of the kernel's (keyed/primitives.cpp says why).
// Only the paths marked "ours" are in the product (keyed/primitives.cpp);
// the others are here so the choice can be re-checked on any machine.
#include <benchmark/benchmark.h>
#include <gcrypt.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "keyed/key.h"
#include "keyed/link.h"
#include "keyed/primitives.h"

namespace zv::bench {
namespace {

using keyed::Bytes;
using keyed::ByteView;

std::array<std::uint8_t, 32> RandomScalar() {
  std::array<std::uint8_t, 32> scalar{};
  keyed::primitive::RandomBytes(scalar.data(), scalar.size(), false);
  return scalar;
}

void Require(gcry_error_t error) {
  if (error) throw std::runtime_error(gcry_strerror(error));
}

// ---- X25519

void X25519PublicKeyMulPoint(benchmark::State& state) {  // ours
  const auto scalar = RandomScalar();
  std::uint8_t out[32];
  for (auto _ : state) benchmark::DoNotOptimize(keyed::primitive::X25519(scalar.data(), nullptr, out));
}

void X25519PublicKeyPkGenkey(benchmark::State& state) {
  gcry_sexp_t parameters = nullptr;
  Require(gcry_sexp_build(&parameters, nullptr, "(genkey(ecc(curve Curve25519)(flags djb-tweak comp)))"));
  for (auto _ : state) {
    gcry_sexp_t pair = nullptr;
    Require(gcry_pk_genkey(&pair, parameters));
    gcry_sexp_release(pair);
  }
  gcry_sexp_release(parameters);
}

void X25519SharedMulPoint(benchmark::State& state) {  // ours
  const auto scalar = RandomScalar(), peer = RandomScalar();
  std::uint8_t point[32], out[32];
  keyed::primitive::X25519(peer.data(), nullptr, point);
  for (auto _ : state) benchmark::DoNotOptimize(keyed::primitive::X25519(scalar.data(), point, out));
}

void X25519SharedPkEncrypt(benchmark::State& state) {
  const auto scalar = RandomScalar(), peer = RandomScalar();
  std::uint8_t point[32];
  keyed::primitive::X25519(peer.data(), nullptr, point);
  gcry_sexp_t public_key = nullptr;
  Require(gcry_sexp_build(&public_key, nullptr, "(public-key(ecc(curve Curve25519)(flags djb-tweak)(q%b)))", 32,
                          point));
  for (auto _ : state) {
    gcry_sexp_t data = nullptr, result = nullptr;
    Require(gcry_sexp_build(&data, nullptr, "%b", 32, scalar.data()));
    Require(gcry_pk_encrypt(&result, data, public_key));
    gcry_sexp_release(data);
    gcry_sexp_release(result);
  }
  gcry_sexp_release(public_key);
}

// ---- HMAC-BLAKE2b-512 of 65 bytes under a 64-byte key (one HKDF step)

void HmacHandlePerCall(benchmark::State& state) {
  std::uint8_t key[64] = {1}, data[65] = {2}, out[64];
  for (auto _ : state) keyed::primitive::Hmac(keyed::primitive::HashAlgo::Blake2b, key, {ByteView(data)}, out);
}

void HmacOneHandle(benchmark::State& state) {  // ours
  std::uint8_t key[64] = {1}, data[65] = {2}, out[64];
  keyed::primitive::HmacHandle hmac(keyed::primitive::HashAlgo::Blake2b);
  for (auto _ : state) hmac.Compute(key, {ByteView(data)}, out);
}

// ---- one sealed frame: 16-byte header as associated data, then the payload

void SealHandlePerFrame(benchmark::State& state) {
  const std::uint8_t key[32] = {3}, header[16] = {4};
  const std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(state.range(0)), 5);
  Bytes out;
  std::uint64_t nonce = 0;
  for (auto _ : state) {
    out.clear();
    keyed::primitive::Aead(key).Encrypt(nonce++, header, plaintext, out);
  }
}

void SealOneHandle(benchmark::State& state) {  // ours
  const std::uint8_t key[32] = {3}, header[16] = {4};
  const std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(state.range(0)), 5);
  keyed::primitive::Aead aead(key);
  Bytes out;
  std::uint64_t nonce = 0;
  for (auto _ : state) {
    out.clear();
    aead.Encrypt(nonce++, header, plaintext, out);
  }
}

// ---- random bytes

void RandomEphemeralKey(benchmark::State& state) {
  std::uint8_t key[32];
  for (auto _ : state) keyed::primitive::RandomBytes(key, sizeof key, false);
  int type = 0;
  gcry_control(GCRYCTL_GET_CURRENT_RNG_TYPE, &type);
  state.SetLabel(type == GCRY_RNG_TYPE_SYSTEM ? "system generator" : "standard generator");
}

// ---- the keyed link's handshake, both sides, as OpenLink runs it

void LinkHandshakeBothSides(benchmark::State& state) {
  const keyed::Key key = keyed::NewKey();
  const std::uint8_t prologue[64] = {6};
  for (auto _ : state) {
    keyed::LinkInitiator client(key, prologue);
    keyed::LinkResponder terminal({key}, prologue);
    Bytes first, second, payload;
    if (client.WriteFirst({}, first) != keyed::LinkError::None ||
        terminal.ReadFirst(first, payload) != keyed::LinkError::None ||
        terminal.WriteSecond({}, second) != keyed::LinkError::None ||
        client.ReadSecond(second, payload) != keyed::LinkError::None || !client.TakeChannel() ||
        !terminal.TakeChannel())
      state.SkipWithError("handshake failed");
  }
}

BENCHMARK(X25519PublicKeyMulPoint);
BENCHMARK(X25519PublicKeyPkGenkey);
BENCHMARK(X25519SharedMulPoint);
BENCHMARK(X25519SharedPkEncrypt);
BENCHMARK(HmacHandlePerCall);
BENCHMARK(HmacOneHandle);
BENCHMARK(SealHandlePerFrame)->Arg(1)->Arg(1024)->Arg(4096);
BENCHMARK(SealOneHandle)->Arg(1)->Arg(1024)->Arg(4096);
BENCHMARK(RandomEphemeralKey);
BENCHMARK(LinkHandshakeBothSides);

}  // namespace
}  // namespace zv::bench

int main(int argc, char** argv) {
  // --standard-rng: libgcrypt initialised here, before keyed/ would, with
  // its standard generator; keyed/ then uses it as it finds it.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--standard-rng") != 0) {
      args.push_back(argv[i]);
      continue;
    }
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
