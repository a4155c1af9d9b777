// Full fold path: the folded value X = P (mod N), 0 <= X < 2N, normalised
// with a signed carry scan, less N once when X >= N (found with a borrow
// scan), written as canonical digits into `folded` and as Montgomery
// residues into the residue pair.
#pragma once

#include <cuda_runtime_api.h>

#include <cstdint>

#include "reduce/carry_maps.h"
#include "reduce/reduce_grid.h"

namespace tavik {

// One thread per 8-digit segment of n_out digits: X's digits normalised
// with carry-in 0 into `folded`, and the segment's SignedCarryMap.
void launch_folded_signed_segment_prepare(const int64_t* product_digits, const uint64_t* quotient,
                                          const uint64_t* remainder, const int64_t* modulus,
                                          int64_t* folded, SignedCarryMap* maps, int low, int high,
                                          int active_limbs, int n_out, int c, uint64_t radix,
                                          uint64_t radix_reciprocal, int carry_lookahead_digits,
                                          ReduceGrid grid, cudaStream_t stream);

// Adds to each segment the signed carry its inclusive map prefix brings in.
void launch_signed_segment_apply(int64_t* folded, const SignedCarryMap* prefix, int n,
                                 uint64_t radix, uint64_t radix_reciprocal, ReduceGrid grid,
                                 cudaStream_t stream);

// One BorrowMap per digit of X - N, for n digits.
void launch_make_borrow_maps(const int64_t* folded, const int64_t* modulus, BorrowMap* maps, int n,
                             ReduceGrid grid, cudaStream_t stream);

// One thread per entry below n_total: X - N replaces X when X >= N; the
// first n_rns digits go into the residue pair in Montgomery form, the rest 0.
void launch_emit_conditional_subtract_and_rns2_mont(int64_t* folded, const int64_t* modulus,
                                                    const BorrowMap* prefix, uint32_t* residue0,
                                                    uint32_t* residue1, int n, int n_rns,
                                                    int n_total, int64_t radix, ReduceGrid grid,
                                                    cudaStream_t stream);

}  // namespace tavik
