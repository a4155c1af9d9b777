// Shape-valid checkpoint records for tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "checkpoint/tavik_checkpoint.h"
#include "tests/support/seeded_rng.h"

namespace tavik::test {

// Both small samples are true states of the walk with window width 1, so
// resuming them must give the uninterrupted result.

// 1*2^5-1 = 31, witness 3, after the top two bits of E = 30 = 11110b: 3^3.
// One digit, the smallest file (144 bytes).
inline TavikCheckpoint one_digit_checkpoint() {
  TavikCheckpoint r;
  r.k = 1;
  r.b = 2;
  r.n = 5;
  r.witness = 3;
  r.c = -1;
  r.g = 5;
  r.ntt_log2 = 1;
  r.window_bits = 1;
  r.radix = 32;
  r.fold_divisor = 1;
  r.total_bits = 5;  // E = 30
  r.processed_bits = 2;
  r.multiplies = 2;
  r.digits = {27};
  return r;
}

// 3*10^2+1, witness 2, after the top four bits of E = 300 = 100101100b:
// 2^9 mod 301 = 211.
inline TavikCheckpoint two_digit_checkpoint() {
  TavikCheckpoint r;
  r.k = 3;
  r.b = 10;
  r.n = 2;
  r.witness = 2;
  r.c = 1;
  r.g = 2;
  r.ntt_log2 = 2;
  r.window_bits = 1;
  r.radix = 100;
  r.fold_divisor = 3;
  r.total_bits = 9;  // E = 300
  r.processed_bits = 4;
  r.multiplies = 2;
  r.digits = {11, 2};
  return r;
}

// A shape-valid record of `count` digits below 10^8, the largest at the top.
inline TavikCheckpoint wide_checkpoint(std::size_t count, std::uint64_t seed) {
  SeededRng rng(seed);
  TavikCheckpoint r;
  r.k = 7;
  r.b = 10;
  r.n = 8 * count;
  r.witness = 5;
  r.c = 1;
  r.g = 8;
  r.ntt_log2 = 1;
  while ((std::size_t{1} << r.ntt_log2) < 2 * count) ++r.ntt_log2;
  r.window_bits = 6;
  r.radix = 100000000;
  r.fold_divisor = 7;
  r.total_bits = 27 * count;
  r.processed_bits = 13 * count;
  r.multiplies = 2 * count;
  r.digits.resize(count);
  for (uint32_t& d : r.digits) d = static_cast<uint32_t>(rng.uniform(0, r.radix - 1));
  r.digits.back() = static_cast<uint32_t>(r.radix - 1);
  return r;
}

}  // namespace tavik::test
