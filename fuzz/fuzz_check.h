// What every fuzz target shares: a broken invariant ends the run at once,
// with the invariant named, so libFuzzer saves the input that broke it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "protocol/wire.h"

namespace zv::fuzz {

inline void Require(bool holds, const char* invariant) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", invariant);
  std::abort();
}

// Splits the fuzzer's input into what a peer would send: a header (possibly
// short) and the bytes after it.
struct Frame {
  std::span<const std::uint8_t> header;
  proto::Bytes payload;
};

inline Frame SplitFrame(std::span<const std::uint8_t> input) {
  const std::size_t header = input.size() < proto::kHeaderSize ? input.size() : proto::kHeaderSize;
  return Frame{input.first(header), proto::Bytes(input.begin() + header, input.end())};
}

}  // namespace zv::fuzz
