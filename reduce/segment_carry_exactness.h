// When the 8-digit segment carry maps of both carry scans are exact: the
// shapes the planner may hand to the full fold path.
#pragma once

#include <cstdint>

namespace tavik {

// True when, for N = F * R^m + c (c = +1 or -1, any other c counts as -1) with
// `active_limbs` digits reduced in `ntt_length` digits, the unsigned carry
// of every product coefficient array and the signed carry of every fold of a
// product of two residues are carried exactly by their segment maps.
bool segment_carries_are_exact(uint64_t radix, uint64_t fold_divisor, int low, int active_limbs,
                               int ntt_length, int c);

}  // namespace tavik
