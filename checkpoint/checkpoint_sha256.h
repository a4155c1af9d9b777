// Streaming SHA-256 (FIPS 180-4) over bytes, for the checkpoint digest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavik {

using Sha256Digest = std::array<uint8_t, 32>;

// Any number of updates, then one finalize; misuse throws and changes nothing.
class CheckpointSha256 {
 public:
  void update(const void* data, std::size_t count);
  // The digest of every byte fed, however the input was split into calls.
  Sha256Digest finalize();

 private:
  void transform(const uint8_t* block_bytes);

  std::array<uint32_t, 8> state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::array<uint8_t, 64> block{};
  uint64_t block_used = 0;  // 0..63 between calls
  uint64_t total_bytes = 0;
  bool finalized = false;
};

// The value's bytes, least significant first.
void checkpoint_sha_u32(CheckpointSha256& hasher, uint32_t value);
void checkpoint_sha_u64(CheckpointSha256& hasher, uint64_t value);

}  // namespace tavik
