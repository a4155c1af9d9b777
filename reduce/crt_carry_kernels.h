// Two-prime CRT of the inverse transform's plain residues into exact radix-R
// product digits, with a carry scan over 8-digit segments.
#pragma once

#include <cuda_runtime_api.h>

#include <cstdint>

#include "reduce/carry_maps.h"
#include "reduce/reduce_grid.h"

namespace tavik {

// coeff[i] = CRT(residue0[i], residue1[i]) for i < count.
void launch_crt2_raw(const uint32_t* residue0, const uint32_t* residue1, uint64_t* coeff, int count,
                     ReduceGrid grid, cudaStream_t stream);

// Per segment of 8 digits: digits normalised with carry-in 0 and the
// segment's UnsignedCarryMap; coefficients at n_in and above count as 0.
void launch_crt2_unsigned_segment_prepare(const uint32_t* residue0, const uint32_t* residue1,
                                          int64_t* product_digits, UnsignedCarryMap* maps, int n_in,
                                          int n_out, uint64_t radix, uint64_t radix_reciprocal,
                                          int carry_lookahead_digits, ReduceGrid grid,
                                          cudaStream_t stream);

// Adds to each segment the carry its inclusive map prefix brings in.
void launch_unsigned_segment_apply(int64_t* product_digits, const UnsignedCarryMap* prefix, int n,
                                   uint64_t radix, uint64_t radix_reciprocal, ReduceGrid grid,
                                   cudaStream_t stream);

}  // namespace tavik
