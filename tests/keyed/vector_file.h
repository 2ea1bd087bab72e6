// Reads the published Noise test vectors (a JSON file) into plain structs.
// The file is data from outside the tree: it is read by the one input-file
// reader and the one JSON reader (text/), and anything unexpected throws,
// naming the file and line.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::keyed::test {

using Bytes = std::vector<std::uint8_t>;

struct VectorMessage {
  Bytes payload;
  Bytes ciphertext;
};

struct NoiseVector {
  std::string protocol_name;
  Bytes init_prologue, resp_prologue;
  std::vector<Bytes> init_psks, resp_psks;
  Bytes init_ephemeral, resp_ephemeral;
  Bytes handshake_hash;
  std::vector<VectorMessage> messages;
};

// Throws std::runtime_error when the file is missing or not what it should be.
std::vector<NoiseVector> ReadNoiseVectors(const std::string& path);

}  // namespace zv::keyed::test
