/*
 * Implements SHA-256 as a streaming hasher. update buffers bytes into a 64-byte block and
 * compresses each full block into the eight state words. finalize pads the tail with the bit
 * length and emits the state big-endian. The two field feeders write integers least significant
 * byte first, matching the checkpoint file, so a digest fed field by field equals one taken over
 * the file's bytes.
 */
#include "checkpoint/checkpoint_sha256.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace tavik {

namespace {

// Callers pass only counts from 2 to 25, so neither shift reaches 32 bits.
uint32_t rotate_right(uint32_t x, int bits) { return (x >> bits) | (x << (32 - bits)); }

uint32_t load_big_endian(const uint8_t* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 |
         uint32_t{bytes[3]};
}

template <std::size_t Size>
void feed_little_endian(CheckpointSha256& hasher, uint64_t value) {
  // For example, Size 4 and value 0x0102 give the bytes 02 01 00 00.
  uint8_t bytes[Size];
  for (std::size_t i = 0; i < Size; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  hasher.update(bytes, Size);
}

}  // namespace

void CheckpointSha256::update(const void* data, std::size_t count) {
  if (finalized) throw std::runtime_error("checkpoint SHA-256 update after finalization");
  // The size is rejected before anything changes, so the byte total never wraps.
  if (count > std::numeric_limits<uint64_t>::max() - total_bytes) {
    throw std::runtime_error("checkpoint SHA-256 input is too large");
  }
  total_bytes += count;
  const uint8_t* input = static_cast<const uint8_t*>(data);
  while (count > 0) {
    // Takes as many bytes as fit in the block. A full block is compressed and filling starts again
    // at 0, which keeps block_used below 64 between calls.
    const std::size_t taken = std::min<std::size_t>(count, block.size() - block_used);
    std::copy_n(input, taken, block.begin() + block_used);
    input += taken;
    count -= taken;
    block_used += taken;
    if (block_used == block.size()) {
      transform(block.data());
      block_used = 0;
    }
  }
}

Sha256Digest CheckpointSha256::finalize() {
  if (finalized) throw std::runtime_error("checkpoint SHA-256 finalized twice");
  finalized = true;
  // There is room for the 0x80 byte because block_used is at most 63 here. If more than 56 bytes
  // are used after it, the 8-byte length no longer fits, so this block is zero-padded and
  // compressed and the length goes into a fresh block.
  block[block_used++] = 0x80;
  if (block_used > 56) {
    std::fill(block.begin() + block_used, block.end(), 0);
    transform(block.data());
    block_used = 0;
  }
  // For example, after 3 bytes are fed, 0x80 goes at index 3, zeros fill 4..55 and the bit length
  // 24 goes big-endian into bytes 56..63. With 55 bytes used, the 0x80 fills byte 55 and the
  // length still fits in the same block.
  std::fill(block.begin() + block_used, block.begin() + 56, 0);
  const uint64_t bit_length = total_bytes * 8;
  for (int i = 0; i < 8; ++i) block[56 + i] = static_cast<uint8_t>(bit_length >> (56 - 8 * i));
  transform(block.data());

  Sha256Digest digest;
  for (int word = 0; word < 8; ++word) {
    for (int i = 0; i < 4; ++i) {
      digest[4 * word + i] = static_cast<uint8_t>(state[word] >> (24 - 8 * i));
    }
  }
  return digest;
}

void CheckpointSha256::transform(const uint8_t* block_bytes) {
  static constexpr uint32_t constants[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};

  uint32_t schedule[64];
  // The 16 block words are read big-endian and expanded to 64 by the message schedule.
  for (int t = 0; t < 16; ++t) schedule[t] = load_big_endian(block_bytes + 4 * t);
  for (int t = 16; t < 64; ++t) {
    const uint32_t w15 = schedule[t - 15], w2 = schedule[t - 2];
    const uint32_t sigma0 = rotate_right(w15, 7) ^ rotate_right(w15, 18) ^ (w15 >> 3);
    const uint32_t sigma1 = rotate_right(w2, 17) ^ rotate_right(w2, 19) ^ (w2 >> 10);
    schedule[t] = sigma1 + schedule[t - 7] + sigma0 + schedule[t - 16];
  }

  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int t = 0; t < 64; ++t) {
    const uint32_t big_sigma1 = rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25);
    const uint32_t choose = (e & f) ^ (~e & g);
    const uint32_t t1 = h + big_sigma1 + choose + constants[t] + schedule[t];
    const uint32_t big_sigma0 = rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22);
    const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const uint32_t t2 = big_sigma0 + majority;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The compressed block is added word by word to the running state, modulo 2^32.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

void checkpoint_sha_u32(CheckpointSha256& hasher, uint32_t value) {
  feed_little_endian<4>(hasher, value);
}

void checkpoint_sha_u64(CheckpointSha256& hasher, uint64_t value) {
  feed_little_endian<8>(hasher, value);
}

}  // namespace tavik
