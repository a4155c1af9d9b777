// Launch shape of the reduction kernels: one thread per carry segment, per
// high-part digit or per residue entry, in blocks of 256 threads.
#pragma once

namespace tavik {

// Digits summarised by one carry map (`carry_segment`).
inline constexpr int kCarrySegment = 8;
inline constexpr int kReduceBlockThreads = 256;

struct ReduceGrid {
  int blocks;
  int threads = kReduceBlockThreads;
};

// ceil(threads_needed / 256) blocks of 256 threads (at least one block).
inline ReduceGrid reduce_grid_for(int threads_needed) {
  const int blocks = (threads_needed + kReduceBlockThreads - 1) / kReduceBlockThreads;
  return {blocks > 0 ? blocks : 1};
}

// Carry segments covering `digits` digits.
inline int carry_segments_for(int digits) { return (digits + kCarrySegment - 1) / kCarrySegment; }

}  // namespace tavik
