// Compact fold path, for when the compact condition holds: every segment
// passes on a carry of -1, 0 or +1 for such an incoming carry, on X and on
// X - N alike, so one scan of 2-bit codes settles both chains. Same results
// as the full fold path.
#pragma once

#include <cuda_runtime_api.h>

#include <cstdint>

#include "reduce/carry_maps.h"
#include "reduce/reduce_grid.h"

namespace tavik {

// One thread per 8-digit segment of n = W digits: X's digits normalised
// with carry-in 0 overwrite product_digits, X - N's digits with borrow-in 0
// go to `subtracted`, and the segment's compact carry word to `maps`.
void launch_compact_dual_prepare(int64_t* product_digits, const uint64_t* quotient,
                                 const uint64_t* remainder, const int64_t* modulus,
                                 int64_t* subtracted, CompactCarryWord* maps, int low, int high,
                                 int active_limbs, int n, int c, uint64_t radix,
                                 uint64_t radix_reciprocal, ReduceGrid grid, cudaStream_t stream);

// One thread per entry below n_total: picks X or X - N by the last scan
// word, ripples the segment's incoming carry and writes `folded` and, for
// the first n_rns digits, the Montgomery residues (0 above).
void launch_compact_dual_emit(const int64_t* product_digits, const int64_t* subtracted,
                              int64_t* folded, const CompactCarryWord* prefix, uint32_t* residue0,
                              uint32_t* residue1, int n, int n_rns, int n_total, int64_t radix,
                              ReduceGrid grid, cudaStream_t stream);

}  // namespace tavik
