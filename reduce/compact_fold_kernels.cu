#include "reduce/compact_fold_kernels.h"

#include <cuda_runtime.h>

#include "app/kernel_launch.h"
#include "reduce/montgomery_digit.h"
#include "reduce/segment_digits.h"
#include "reduce/segment_thread.h"

namespace tavik {

namespace {

constexpr int kTableX = 0;
constexpr int kTableSubtracted = 1;

// Codes for incoming carries -1, 0, +1 of a segment with local carry out
// `carry`: -1 underflows it only when all its digits are 0, +1 overflows it
// only when all are R - 1.
TAVIK_DEVICE_INLINE CompactCarryWord segment_codes(int table, int64_t carry, bool all_zero,
                                                   bool all_max) {
  const uint32_t code = static_cast<uint32_t>(carry + 1);
  return compact_table(table, code - (all_zero ? 1u : 0u), code, code + (all_max ? 1u : 0u));
}

__global__ void compact_dual_prepare_kernel(int64_t* product_digits, const uint64_t* quotient,
                                            const uint64_t* remainder, const int64_t* modulus,
                                            int64_t* subtracted, CompactCarryWord* maps, int low,
                                            int high, int active_limbs, int n, int c,
                                            uint64_t radix, uint64_t radix_reciprocal) {
  const auto [t, start, end] = thread_segment(n);
  if (start >= n) return;
  const int64_t top = static_cast<int64_t>(radix) - 1;
  int64_t carry = 0;
  int64_t borrow = 0;
  bool x_zero = true;
  bool x_max = true;
  bool y_zero = true;
  bool y_max = true;
  for (int i = start; i < end; ++i) {
    // Reads product digit i before overwriting it: each thread stays in its segment.
    const int64_t v =
        fold_value(product_digits, quotient, remainder, modulus, i, low, high, active_limbs, c);
    const SignedDigit d = normalise_signed(v + carry, radix, radix_reciprocal);
    product_digits[i] = d.digit;
    carry = d.carry;
    const int64_t modulus_digit = i < active_limbs ? modulus[i] : 0;
    int64_t y = d.digit - (borrow + modulus_digit);
    borrow = y < 0 ? 1 : 0;
    if (y < 0) y += static_cast<int64_t>(radix);
    subtracted[i] = y;
    x_zero = x_zero && d.digit == 0;
    x_max = x_max && d.digit == top;
    y_zero = y_zero && y == 0;
    y_max = y_max && y == top;
  }
  maps[t] = segment_codes(kTableX, carry, x_zero, x_max) |
            segment_codes(kTableSubtracted, carry - borrow, y_zero, y_max);
}

__global__ void compact_dual_emit_kernel(const int64_t* product_digits, const int64_t* subtracted,
                                         int64_t* folded, const CompactCarryWord* prefix,
                                         uint32_t* residue0, uint32_t* residue1, int n, int n_rns,
                                         int n_total, int64_t radix) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n_total) return;
  int64_t digit = 0;
  if (i < n) {
    // The subtracted chain ends with carry -1 exactly when X < N.
    const CompactCarryWord last = prefix[(n + kCarrySegment - 1) / kCarrySegment - 1];
    const bool keep_x = compact_code(last, kTableSubtracted, 1) == 0;
    const int64_t* source = keep_x ? product_digits : subtracted;
    const int table = keep_x ? kTableX : kTableSubtracted;
    const int segment = i / kCarrySegment;
    int64_t cin =
        segment == 0 ? 0 : static_cast<int64_t>(compact_code(prefix[segment - 1], table, 1)) - 1;
    for (int k = segment * kCarrySegment; k < i && cin != 0; ++k) {
      const int64_t v = source[k] + cin;
      cin = v < 0 ? -1 : (v >= radix ? 1 : 0);
    }
    const int64_t v = source[i] + cin;
    digit = v < 0 ? v + radix : (v >= radix ? v - radix : v);
  }
  folded[i] = digit;
  store_montgomery_digit(i < n_rns ? static_cast<uint32_t>(digit) : 0u, residue0, residue1, i);
}

}  // namespace

void launch_compact_dual_prepare(int64_t* product_digits, const uint64_t* quotient,
                                 const uint64_t* remainder, const int64_t* modulus,
                                 int64_t* subtracted, CompactCarryWord* maps, int low, int high,
                                 int active_limbs, int n, int c, uint64_t radix,
                                 uint64_t radix_reciprocal, ReduceGrid grid, cudaStream_t stream) {
  TAVIK_LAUNCH(compact_dual_prepare_kernel, grid.blocks, grid.threads, stream, product_digits,
               quotient, remainder, modulus, subtracted, maps, low, high, active_limbs, n, c, radix,
               radix_reciprocal);
}

void launch_compact_dual_emit(const int64_t* product_digits, const int64_t* subtracted,
                              int64_t* folded, const CompactCarryWord* prefix, uint32_t* residue0,
                              uint32_t* residue1, int n, int n_rns, int n_total, int64_t radix,
                              ReduceGrid grid, cudaStream_t stream) {
  TAVIK_LAUNCH(compact_dual_emit_kernel, grid.blocks, grid.threads, stream, product_digits,
               subtracted, folded, prefix, residue0, residue1, n, n_rns, n_total, radix);
}

}  // namespace tavik
