#include "reduce/crt_carry_kernels.h"

#include <cuda_runtime.h>

#include "app/kernel_launch.h"
#include "ntt/ntt_primes.h"
#include "reduce/fixed_divisor.h"
#include "reduce/segment_digits.h"
#include "reduce/segment_thread.h"

namespace tavik {

namespace {

constexpr uint32_t kPrime0InverseModPrime1 = 669690699u;
// floor(kPrime0InverseModPrime1 * 2^32 / ntt_prime1), for Shoup's product.
constexpr uint32_t kPrime0InverseShoup = 2863312213u;

// The value in [0, p0 * p1) that is a mod p0 and b mod p1.
TAVIK_DEVICE_INLINE uint64_t crt2(uint32_t a, uint32_t b) {
  const uint32_t d = b < a ? b + ntt_prime1 - a : b - a;
  const uint32_t q = static_cast<uint32_t>((static_cast<uint64_t>(d) * kPrime0InverseShoup) >> 32);
  uint32_t t = d * kPrime0InverseModPrime1 - q * ntt_prime1;
  if (t >= ntt_prime1) t -= ntt_prime1;
  return a + static_cast<uint64_t>(t) * ntt_prime0;
}

__global__ void crt2_raw_kernel(const uint32_t* residue0, const uint32_t* residue1, uint64_t* coeff,
                                int count) {
  const int g = blockIdx.x * blockDim.x + threadIdx.x;
  if (g >= count) return;
  coeff[g] = crt2(residue0[g], residue1[g]);
}

__global__ void crt2_unsigned_segment_prepare_kernel(const uint32_t* residue0,
                                                     const uint32_t* residue1,
                                                     int64_t* product_digits,
                                                     UnsignedCarryMap* maps, int n_in, int n_out,
                                                     uint64_t radix, uint64_t radix_reciprocal,
                                                     int carry_lookahead_digits) {
  const auto [t, start, end] = thread_segment(n_out);
  if (start >= n_out) return;
  uint64_t low_digits[kCarrySegment];
  uint64_t carry = 0;
  bool all_max = true;
  for (int i = start; i < end; ++i) {
    const uint64_t x = i < n_in ? crt2(residue0[i], residue1[i]) : 0;
    const FixedQuotient d = divide_fixed(x + carry, radix, radix_reciprocal);
    product_digits[i] = static_cast<int64_t>(d.remainder);
    carry = d.quotient;
    low_digits[i - start] = d.remainder;
    if (i - start >= carry_lookahead_digits && d.remainder != radix - 1) all_max = false;
  }
  // An incoming carry below R^j - D stays in the j low digits; from there one
  // carry runs into offset K and leaves the segment only over digits R - 1.
  uint64_t threshold = kAbsentUnsignedThreshold;
  if (all_max) {
    const int j = end - start < carry_lookahead_digits ? end - start : carry_lookahead_digits;
    SaturatingThreshold sum;
    for (int k = 0; k < j; ++k) sum.add(radix - 1 - low_digits[k], radix);
    threshold = sum.value;
  }
  maps[t] = {carry, threshold};
}

__global__ void unsigned_segment_apply_kernel(int64_t* product_digits,
                                              const UnsignedCarryMap* prefix, int n, uint64_t radix,
                                              uint64_t radix_reciprocal) {
  const auto [t, start, end] = thread_segment(n);
  if (start >= n || t == 0) return;
  // Thresholds are at least 1: the prefix at an incoming carry of 0 is its carry.
  uint64_t cin = prefix[t - 1].carry;
  for (int i = start; cin != 0 && i < end; ++i) {
    const FixedQuotient d =
        divide_fixed(static_cast<uint64_t>(product_digits[i]) + cin, radix, radix_reciprocal);
    product_digits[i] = static_cast<int64_t>(d.remainder);
    cin = d.quotient;
  }
}

}  // namespace

void launch_crt2_raw(const uint32_t* residue0, const uint32_t* residue1, uint64_t* coeff, int count,
                     ReduceGrid grid, cudaStream_t stream) {
  TAVIK_LAUNCH(crt2_raw_kernel, grid.blocks, grid.threads, stream, residue0, residue1, coeff,
               count);
}

void launch_crt2_unsigned_segment_prepare(const uint32_t* residue0, const uint32_t* residue1,
                                          int64_t* product_digits, UnsignedCarryMap* maps, int n_in,
                                          int n_out, uint64_t radix, uint64_t radix_reciprocal,
                                          int carry_lookahead_digits, ReduceGrid grid,
                                          cudaStream_t stream) {
  TAVIK_LAUNCH(crt2_unsigned_segment_prepare_kernel, grid.blocks, grid.threads, stream, residue0,
               residue1, product_digits, maps, n_in, n_out, radix, radix_reciprocal,
               carry_lookahead_digits);
}

void launch_unsigned_segment_apply(int64_t* product_digits, const UnsignedCarryMap* prefix, int n,
                                   uint64_t radix, uint64_t radix_reciprocal, ReduceGrid grid,
                                   cudaStream_t stream) {
  TAVIK_LAUNCH(unsigned_segment_apply_kernel, grid.blocks, grid.threads, stream, product_digits,
               prefix, n, radix, radix_reciprocal);
}

}  // namespace tavik
