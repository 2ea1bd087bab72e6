// Bytes that must not outlive their use: key material wipes itself when it
// goes, so a key does not linger in freed memory for a crash dump or a
// swapped page to carry away.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zv::keyed {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Overwrites n bytes with zeros in a way the optimiser may not drop (the
// memory is about to be freed, which is exactly when a plain memset is
// removed as dead).
void Wipe(void* data, std::size_t n);

// A fixed number of secret bytes, zero until set; wiped on destruction and
// when assigned over. Fixed size, so no reallocation leaves a copy behind.
template <std::size_t N>
class Secret {
 public:
  Secret() = default;
  explicit Secret(ByteView bytes) { Assign(bytes); }
  Secret(const Secret& other) : bytes_(other.bytes_) {}
  Secret& operator=(const Secret& other) {
    bytes_ = other.bytes_;
    return *this;
  }
  ~Secret() { Wipe(bytes_.data(), N); }

  // Copies min(N, bytes.size()) bytes; the rest stays zero.
  void Assign(ByteView bytes) {
    Wipe(bytes_.data(), N);
    for (std::size_t i = 0; i < N && i < bytes.size(); ++i) bytes_[i] = bytes[i];
  }
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  ByteView view() const { return ByteView(bytes_.data(), N); }
  ByteView first(std::size_t n) const { return ByteView(bytes_.data(), n); }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

// Equal in time independent of where the first difference lies.
bool EqualInConstantTime(ByteView a, ByteView b);

}  // namespace zv::keyed
