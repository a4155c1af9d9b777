// Division of the high part of a product, Hp = sum of product_digits[low + i]
// * R^i for i < high, by the fold divisor F: quotient digits (least
// significant first) and remainder, by four strategies that give the same
// result. Every launcher runs one thread per high-part digit.
#pragma once

#include <cuda_runtime_api.h>

#include <cstdint>

#include "reduce/carry_maps.h"
#include "reduce/reduce_grid.h"

namespace tavik {

// R mod F = 0, radix_over_fold = R / F: no scan.
void launch_emit_div_radix_multiple(const int64_t* product_digits, int low, int high,
                                    uint64_t radix_over_fold, uint32_t fold_divisor,
                                    uint64_t fold_reciprocal, uint64_t* quotient,
                                    uint64_t* remainder, ReduceGrid grid, cudaStream_t stream);

// R mod F = 1: the remainder of the top digits is their digit sum mod F.
// values[t] = digit high - 1 - t, to be exclusive-summed into prefix.
void launch_make_div_sum_values(const int64_t* product_digits, int low, int high, uint64_t* values,
                                ReduceGrid grid, cudaStream_t stream);
void launch_emit_div_from_sum_prefix(const int64_t* product_digits, int low, int high,
                                     uint64_t radix, uint32_t fold_divisor,
                                     uint64_t fold_reciprocal, const uint64_t* prefix,
                                     uint64_t* quotient, uint64_t* remainder, ReduceGrid grid,
                                     cudaStream_t stream);

// F = G * F2 with G = gcd(R, F), F2 >= 2 coprime to R; inverse[i] = R^-i and
// powers[i] = R^i mod F2. values are exclusive-summed into prefix.
void launch_make_weighted_div_sum(const int64_t* product_digits, int low, int high, uint64_t radix,
                                  uint32_t gcd_divisor, uint64_t gcd_reciprocal,
                                  uint32_t coprime_divisor, uint64_t coprime_reciprocal,
                                  const uint32_t* inverse, uint64_t* values, ReduceGrid grid,
                                  cudaStream_t stream);
void launch_emit_weighted_div_sum(const int64_t* product_digits, int low, int high, uint64_t radix,
                                  uint32_t gcd_divisor, uint64_t gcd_reciprocal,
                                  uint32_t coprime_divisor, uint64_t coprime_reciprocal,
                                  const uint32_t* powers, const uint64_t* prefix,
                                  uint64_t* quotient, uint64_t* remainder, ReduceGrid grid,
                                  cudaStream_t stream);

// Any F: maps[t] is one long-division step of digit high - 1 - t, to be
// exclusive-scanned with AffineCompose from the identity {1 mod F, 0}.
void launch_make_div_affine_maps(const int64_t* product_digits, int low, int high,
                                 uint32_t radix_mod_fold, uint32_t fold_divisor, AffineModMap* maps,
                                 ReduceGrid grid, cudaStream_t stream);
void launch_emit_div_from_prefix(const int64_t* product_digits, int low, int high, uint64_t radix,
                                 uint32_t fold_divisor, uint64_t fold_reciprocal,
                                 const AffineModMap* prefix, uint64_t* quotient,
                                 uint64_t* remainder, ReduceGrid grid, cudaStream_t stream);

}  // namespace tavik
