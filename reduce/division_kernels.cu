#include "reduce/division_kernels.h"

#include <cuda_runtime.h>

#include "app/kernel_launch.h"
#include "reduce/fixed_divisor.h"

namespace tavik {

namespace {

// Thread t of the scan strategies owns digit j = high - 1 - t: the scans run
// from the most significant digit down, as the remainder of a long division.

TAVIK_DEVICE_INLINE uint64_t high_digit(const int64_t* product_digits, int low, int i) {
  return static_cast<uint64_t>(product_digits[low + i]);
}

// Digit j of floor(Hp / G); G divides R, so each digit stays below R.
TAVIK_DEVICE_INLINE uint64_t gcd_quotient_digit(const int64_t* product_digits, int low, int high,
                                                int j, uint64_t radix, uint32_t gcd_divisor,
                                                uint64_t gcd_reciprocal) {
  const uint64_t x = high_digit(product_digits, low, j);
  if (gcd_divisor == 1) return x;
  uint64_t y = divide_fixed(x, gcd_divisor, gcd_reciprocal).quotient;
  if (j + 1 < high) {
    const uint64_t radix_over_gcd = divide_fixed(radix, gcd_divisor, gcd_reciprocal).quotient;
    y += divide_fixed(high_digit(product_digits, low, j + 1), gcd_divisor, gcd_reciprocal)
             .remainder *
         radix_over_gcd;
  }
  return y;
}

__global__ void emit_div_radix_multiple_kernel(const int64_t* product_digits, int low, int high,
                                               uint64_t radix_over_fold, uint32_t fold_divisor,
                                               uint64_t fold_reciprocal, uint64_t* quotient,
                                               uint64_t* remainder) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= high) return;
  const FixedQuotient d =
      divide_fixed_or_one(high_digit(product_digits, low, i), fold_divisor, fold_reciprocal);
  // At most (s - 1) + (F - 1) * s = R - 1: no carry between digits.
  uint64_t q = d.quotient;
  if (i + 1 < high && fold_divisor != 1) {
    q += divide_fixed(high_digit(product_digits, low, i + 1), fold_divisor, fold_reciprocal)
             .remainder *
         radix_over_fold;
  }
  quotient[i] = q;
  if (i == 0) remainder[0] = d.remainder;
}

__global__ void make_div_sum_values_kernel(const int64_t* product_digits, int low, int high,
                                           uint64_t* values) {
  const int t = blockIdx.x * blockDim.x + threadIdx.x;
  if (t >= high) return;
  values[t] = high_digit(product_digits, low, high - 1 - t);
}

__global__ void emit_div_from_sum_prefix_kernel(const int64_t* product_digits, int low, int high,
                                                uint64_t radix, uint32_t fold_divisor,
                                                uint64_t fold_reciprocal, const uint64_t* prefix,
                                                uint64_t* quotient, uint64_t* remainder) {
  const int t = blockIdx.x * blockDim.x + threadIdx.x;
  if (t >= high) return;
  const int j = high - 1 - t;
  // R = 1 (mod F): the t top digits leave their digit sum mod F as remainder.
  const uint64_t rem =
      fold_divisor == 1 ? 0 : divide_fixed(prefix[t], fold_divisor, fold_reciprocal).remainder;
  const FixedQuotient d = divide_fixed_or_one(rem * radix + high_digit(product_digits, low, j),
                                              fold_divisor, fold_reciprocal);
  quotient[j] = d.quotient;
  if (j == 0) remainder[0] = d.remainder;
}

__global__ void make_weighted_div_sum_kernel(const int64_t* product_digits, int low, int high,
                                             uint64_t radix, uint32_t gcd_divisor,
                                             uint64_t gcd_reciprocal, uint32_t coprime_divisor,
                                             uint64_t coprime_reciprocal, const uint32_t* inverse,
                                             uint64_t* values) {
  const int t = blockIdx.x * blockDim.x + threadIdx.x;
  if (t >= high) return;
  if (coprime_divisor == 1) {
    values[t] = 0;
    return;
  }
  const uint64_t y = gcd_quotient_digit(product_digits, low, high, high - 1 - t, radix, gcd_divisor,
                                        gcd_reciprocal);
  values[t] = divide_fixed(y * inverse[t], coprime_divisor, coprime_reciprocal).remainder;
}

__global__ void emit_weighted_div_sum_kernel(const int64_t* product_digits, int low, int high,
                                             uint64_t radix, uint32_t gcd_divisor,
                                             uint64_t gcd_reciprocal, uint32_t coprime_divisor,
                                             uint64_t coprime_reciprocal, const uint32_t* powers,
                                             const uint64_t* prefix, uint64_t* quotient,
                                             uint64_t* remainder) {
  const int t = blockIdx.x * blockDim.x + threadIdx.x;
  if (t >= high) return;
  const int j = high - 1 - t;
  const uint64_t y =
      gcd_quotient_digit(product_digits, low, high, j, radix, gcd_divisor, gcd_reciprocal);
  // s = sum of the t top digits times R^-u, so s * R^(t-1) is their value mod F2.
  uint64_t carry_in = 0;
  if (t != 0 && coprime_divisor != 1) {
    const uint64_t s = divide_fixed(prefix[t], coprime_divisor, coprime_reciprocal).remainder;
    carry_in =
        divide_fixed(s * powers[t - 1], coprime_divisor, coprime_reciprocal).remainder * radix;
  }
  const FixedQuotient d = divide_fixed(y + carry_in, coprime_divisor, coprime_reciprocal);
  quotient[j] = d.quotient;
  if (j == 0) {
    const uint64_t low_rest = gcd_divisor == 1 ? 0
                                               : divide_fixed(high_digit(product_digits, low, 0),
                                                              gcd_divisor, gcd_reciprocal)
                                                     .remainder;
    remainder[0] = d.remainder * gcd_divisor + low_rest;
  }
}

__global__ void make_div_affine_maps_kernel(const int64_t* product_digits, int low, int high,
                                            uint32_t radix_mod_fold, uint32_t fold_divisor,
                                            AffineModMap* maps) {
  const int t = blockIdx.x * blockDim.x + threadIdx.x;
  if (t >= high) return;
  // Digits are below R < 2^30.
  const uint32_t digit = static_cast<uint32_t>(high_digit(product_digits, low, high - 1 - t));
  maps[t] = {radix_mod_fold, digit % fold_divisor};
}

__global__ void emit_div_from_prefix_kernel(const int64_t* product_digits, int low, int high,
                                            uint64_t radix, uint32_t fold_divisor,
                                            uint64_t fold_reciprocal, const AffineModMap* prefix,
                                            uint64_t* quotient, uint64_t* remainder) {
  const int t = blockIdx.x * blockDim.x + threadIdx.x;
  if (t >= high) return;
  const int j = high - 1 - t;
  const FixedQuotient d = divide_fixed_or_one(
      radix * prefix[t].add + high_digit(product_digits, low, j), fold_divisor, fold_reciprocal);
  quotient[j] = d.quotient;
  if (j == 0) remainder[0] = d.remainder;
}

}  // namespace

void launch_emit_div_radix_multiple(const int64_t* product_digits, int low, int high,
                                    uint64_t radix_over_fold, uint32_t fold_divisor,
                                    uint64_t fold_reciprocal, uint64_t* quotient,
                                    uint64_t* remainder, ReduceGrid grid, cudaStream_t stream) {
  TAVIK_LAUNCH(emit_div_radix_multiple_kernel, grid.blocks, grid.threads, stream, product_digits,
               low, high, radix_over_fold, fold_divisor, fold_reciprocal, quotient, remainder);
}

void launch_make_div_sum_values(const int64_t* product_digits, int low, int high, uint64_t* values,
                                ReduceGrid grid, cudaStream_t stream) {
  TAVIK_LAUNCH(make_div_sum_values_kernel, grid.blocks, grid.threads, stream, product_digits, low,
               high, values);
}

void launch_emit_div_from_sum_prefix(const int64_t* product_digits, int low, int high,
                                     uint64_t radix, uint32_t fold_divisor,
                                     uint64_t fold_reciprocal, const uint64_t* prefix,
                                     uint64_t* quotient, uint64_t* remainder, ReduceGrid grid,
                                     cudaStream_t stream) {
  TAVIK_LAUNCH(emit_div_from_sum_prefix_kernel, grid.blocks, grid.threads, stream, product_digits,
               low, high, radix, fold_divisor, fold_reciprocal, prefix, quotient, remainder);
}

void launch_make_weighted_div_sum(const int64_t* product_digits, int low, int high, uint64_t radix,
                                  uint32_t gcd_divisor, uint64_t gcd_reciprocal,
                                  uint32_t coprime_divisor, uint64_t coprime_reciprocal,
                                  const uint32_t* inverse, uint64_t* values, ReduceGrid grid,
                                  cudaStream_t stream) {
  TAVIK_LAUNCH(make_weighted_div_sum_kernel, grid.blocks, grid.threads, stream, product_digits, low,
               high, radix, gcd_divisor, gcd_reciprocal, coprime_divisor, coprime_reciprocal,
               inverse, values);
}

void launch_emit_weighted_div_sum(const int64_t* product_digits, int low, int high, uint64_t radix,
                                  uint32_t gcd_divisor, uint64_t gcd_reciprocal,
                                  uint32_t coprime_divisor, uint64_t coprime_reciprocal,
                                  const uint32_t* powers, const uint64_t* prefix,
                                  uint64_t* quotient, uint64_t* remainder, ReduceGrid grid,
                                  cudaStream_t stream) {
  TAVIK_LAUNCH(emit_weighted_div_sum_kernel, grid.blocks, grid.threads, stream, product_digits, low,
               high, radix, gcd_divisor, gcd_reciprocal, coprime_divisor, coprime_reciprocal,
               powers, prefix, quotient, remainder);
}

void launch_make_div_affine_maps(const int64_t* product_digits, int low, int high,
                                 uint32_t radix_mod_fold, uint32_t fold_divisor, AffineModMap* maps,
                                 ReduceGrid grid, cudaStream_t stream) {
  TAVIK_LAUNCH(make_div_affine_maps_kernel, grid.blocks, grid.threads, stream, product_digits, low,
               high, radix_mod_fold, fold_divisor, maps);
}

void launch_emit_div_from_prefix(const int64_t* product_digits, int low, int high, uint64_t radix,
                                 uint32_t fold_divisor, uint64_t fold_reciprocal,
                                 const AffineModMap* prefix, uint64_t* quotient,
                                 uint64_t* remainder, ReduceGrid grid, cudaStream_t stream) {
  TAVIK_LAUNCH(emit_div_from_prefix_kernel, grid.blocks, grid.threads, stream, product_digits, low,
               high, radix, fold_divisor, fold_reciprocal, prefix, quotient, remainder);
}

}  // namespace tavik
