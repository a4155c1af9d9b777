#include "reduce/fold_kernels.h"

#include <cuda_runtime.h>

#include "app/kernel_launch.h"
#include "reduce/montgomery_digit.h"
#include "reduce/segment_digits.h"
#include "reduce/segment_thread.h"

namespace tavik {

namespace {

__global__ void folded_signed_segment_prepare_kernel(
    const int64_t* product_digits, const uint64_t* quotient, const uint64_t* remainder,
    const int64_t* modulus, int64_t* folded, SignedCarryMap* maps, int low, int high,
    int active_limbs, int n_out, int c, uint64_t radix, uint64_t radix_reciprocal,
    int carry_lookahead_digits) {
  const auto [t, start, end] = thread_segment(n_out);
  if (start >= n_out) return;
  uint64_t low_digits[kCarrySegment];
  int64_t carry = 0;
  bool all_max = true;
  bool all_zero = true;
  for (int i = start; i < end; ++i) {
    const int64_t v =
        fold_value(product_digits, quotient, remainder, modulus, i, low, high, active_limbs, c);
    const SignedDigit d = normalise_signed(v + carry, radix, radix_reciprocal);
    folded[i] = d.digit;
    carry = d.carry;
    low_digits[i - start] = static_cast<uint64_t>(d.digit);
    if (i - start >= carry_lookahead_digits) {
      if (d.digit != static_cast<int64_t>(radix) - 1) all_max = false;
      if (d.digit != 0) all_zero = false;
    }
  }
  // up: smallest positive incoming carry that overflows the segment; down:
  // smallest magnitude of a negative one that underflows it.
  uint64_t up = UINT64_MAX;
  uint64_t down = UINT64_MAX;
  if (all_max || all_zero) {
    const int j = end - start < carry_lookahead_digits ? end - start : carry_lookahead_digits;
    SaturatingThreshold up_sum;
    SaturatingThreshold down_sum;
    for (int k = 0; k < j; ++k) {
      up_sum.add(radix - 1 - low_digits[k], radix);
      down_sum.add(low_digits[k], radix);
    }
    if (all_max) up = up_sum.value;
    if (all_zero) down = down_sum.value;
  }
  const bool has_low = down <= (uint64_t{1} << 63);
  const bool has_high = up <= static_cast<uint64_t>(INT64_MAX);
  SignedCarryMap map;
  map.base = carry - (has_low ? 1 : 0);
  map.threshold_low = has_low ? static_cast<int64_t>(1 - down)
                              : (has_high ? static_cast<int64_t>(up) : kAbsentSignedThreshold);
  map.threshold_high = has_low && has_high ? static_cast<int64_t>(up) : kAbsentSignedThreshold;
  maps[t] = map;
}

__global__ void signed_segment_apply_kernel(int64_t* folded, const SignedCarryMap* prefix, int n,
                                            uint64_t radix, uint64_t radix_reciprocal) {
  const auto [t, start, end] = thread_segment(n);
  if (start >= n || t == 0) return;
  int64_t cin = signed_carry_out(prefix[t - 1], 0);
  for (int i = start; cin != 0 && i < end; ++i) {
    const SignedDigit d = normalise_signed(folded[i] + cin, radix, radix_reciprocal);
    folded[i] = d.digit;
    cin = d.carry;
  }
}

__global__ void make_borrow_maps_kernel(const int64_t* folded, const int64_t* modulus,
                                        BorrowMap* maps, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  maps[i] = {folded[i] < modulus[i] ? 1u : 0u, folded[i] <= modulus[i] ? 1u : 0u};
}

__global__ void emit_conditional_subtract_and_rns2_mont_kernel(
    int64_t* folded, const int64_t* modulus, const BorrowMap* prefix, uint32_t* residue0,
    uint32_t* residue1, int n, int n_rns, int n_total, int64_t radix) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n_total) return;
  int64_t x = 0;
  if (i < n) {
    x = folded[i];
    // The last borrow is 1 exactly when X < N.
    if (prefix[n - 1].borrow_if_clear == 0) {
      const int64_t borrow = i == 0 ? 0 : prefix[i - 1].borrow_if_clear;
      int64_t y = x - (borrow + modulus[i]);
      if (y < 0) y += radix;
      folded[i] = y;
      x = y;
    }
  }
  const uint32_t u = i < n_rns ? static_cast<uint32_t>(x) : 0u;
  store_montgomery_digit(u, residue0, residue1, i);
}

}  // namespace

void launch_folded_signed_segment_prepare(const int64_t* product_digits, const uint64_t* quotient,
                                          const uint64_t* remainder, const int64_t* modulus,
                                          int64_t* folded, SignedCarryMap* maps, int low, int high,
                                          int active_limbs, int n_out, int c, uint64_t radix,
                                          uint64_t radix_reciprocal, int carry_lookahead_digits,
                                          ReduceGrid grid, cudaStream_t stream) {
  TAVIK_LAUNCH(folded_signed_segment_prepare_kernel, grid.blocks, grid.threads, stream,
               product_digits, quotient, remainder, modulus, folded, maps, low, high, active_limbs,
               n_out, c, radix, radix_reciprocal, carry_lookahead_digits);
}

void launch_signed_segment_apply(int64_t* folded, const SignedCarryMap* prefix, int n,
                                 uint64_t radix, uint64_t radix_reciprocal, ReduceGrid grid,
                                 cudaStream_t stream) {
  TAVIK_LAUNCH(signed_segment_apply_kernel, grid.blocks, grid.threads, stream, folded, prefix, n,
               radix, radix_reciprocal);
}

void launch_make_borrow_maps(const int64_t* folded, const int64_t* modulus, BorrowMap* maps, int n,
                             ReduceGrid grid, cudaStream_t stream) {
  TAVIK_LAUNCH(make_borrow_maps_kernel, grid.blocks, grid.threads, stream, folded, modulus, maps,
               n);
}

void launch_emit_conditional_subtract_and_rns2_mont(int64_t* folded, const int64_t* modulus,
                                                    const BorrowMap* prefix, uint32_t* residue0,
                                                    uint32_t* residue1, int n, int n_rns,
                                                    int n_total, int64_t radix, ReduceGrid grid,
                                                    cudaStream_t stream) {
  TAVIK_LAUNCH(emit_conditional_subtract_and_rns2_mont_kernel, grid.blocks, grid.threads, stream,
               folded, modulus, prefix, residue0, residue1, n, n_rns, n_total, radix);
}

}  // namespace tavik
