// Carry maps: what comes out of a stretch of digits (a carry, a remainder, a
// borrow) as a function of what comes in, and the associative operators that
// join the maps of two adjacent stretches. Every operator takes (first,
// second), first being the less significant stretch (the one passed first),
// and returns result(cin) = second(first(cin)).
#pragma once

#include <cstdint>

#include "app/host_device.h"
#include "reduce/fixed_divisor.h"

namespace tavik {

inline constexpr uint64_t kAbsentUnsignedThreshold = UINT64_MAX;
inline constexpr int64_t kAbsentSignedThreshold = INT64_MAX;

// Carry out of a segment of non-negative digits: carry + (cin >= threshold).
struct UnsignedCarryMap {
  uint64_t carry;
  uint64_t threshold;  // >= 1; kAbsentUnsignedThreshold: no incoming carry adds one
};

// Signed carry out: base + (cin >= threshold_low) + (cin >= threshold_high).
struct SignedCarryMap {
  int64_t base;
  int64_t threshold_low;   // <= threshold_high; kAbsentSignedThreshold when absent
  int64_t threshold_high;  // kAbsentSignedThreshold when absent
};

// One long-division step r -> (mul * r + add) mod F.
struct AffineModMap {
  uint32_t mul;
  uint32_t add;
};

// Borrow out of x - N over a stretch, for an incoming borrow of 0 or 1.
struct BorrowMap {
  uint32_t borrow_if_clear;
  uint32_t borrow_if_set;
};

// Compact carry word: two tables (h = 0: the folded value X, h = 1: X - N) of
// three 2-bit codes, entry k the code of the carry out for an incoming carry
// k - 1; a code is the carry plus 1. Bits 12-31 are zero.
using CompactCarryWord = uint32_t;

TAVIK_HOST_DEVICE inline uint64_t unsigned_carry_out(const UnsignedCarryMap& map, uint64_t cin) {
  return map.carry + (map.threshold != kAbsentUnsignedThreshold && cin >= map.threshold ? 1 : 0);
}

TAVIK_HOST_DEVICE inline int64_t signed_carry_out(const SignedCarryMap& map, int64_t cin) {
  return map.base +
         (map.threshold_low != kAbsentSignedThreshold && cin >= map.threshold_low ? 1 : 0) +
         (map.threshold_high != kAbsentSignedThreshold && cin >= map.threshold_high ? 1 : 0);
}

TAVIK_HOST_DEVICE inline uint32_t borrow_out(const BorrowMap& map, uint32_t borrow_in) {
  return borrow_in != 0 ? map.borrow_if_set : map.borrow_if_clear;
}

TAVIK_HOST_DEVICE inline uint32_t compact_code(CompactCarryWord word, int table, uint32_t code) {
  return (word >> (6 * table + 2 * static_cast<int>(code))) & 3u;
}

// Codes of one table for incoming carries -1, 0, +1, placed in table `table`.
TAVIK_HOST_DEVICE inline CompactCarryWord compact_table(int table, uint32_t for_minus,
                                                        uint32_t for_zero, uint32_t for_plus) {
  return (for_minus | for_zero << 2 | for_plus << 4) << (6 * table);
}

struct UnsignedCarryCompose {
  TAVIK_HOST_DEVICE UnsignedCarryMap operator()(const UnsignedCarryMap& first,
                                                const UnsignedCarryMap& second) const {
    if (second.threshold == kAbsentUnsignedThreshold) return {second.carry, second.threshold};
    // second.threshold >= 1, so threshold - 1 cannot wrap and first.carry + 1
    // is never formed.
    if (second.threshold <= first.carry) return {second.carry + 1, kAbsentUnsignedThreshold};
    if (second.threshold - 1 > first.carry) return {second.carry, kAbsentUnsignedThreshold};
    return {second.carry, first.threshold};
  }
};

struct SignedCarryCompose {
  TAVIK_HOST_DEVICE SignedCarryMap operator()(const SignedCarryMap& first,
                                              const SignedCarryMap& second) const {
    // first yields base, base + 1 or base + 2; second rises by at most 2 over them.
    const int64_t out_low = signed_carry_out(second, first.base);
    const int64_t out_mid = signed_carry_out(second, first.base + 1);
    const int64_t out_top = signed_carry_out(second, first.base + 2);
    int64_t thresholds[2] = {kAbsentSignedThreshold, kAbsentSignedThreshold};
    int count = 0;
    for (int64_t k = out_low; k < out_mid; ++k) thresholds[count++] = first.threshold_low;
    for (int64_t k = out_mid; k < out_top; ++k) thresholds[count++] = first.threshold_high;
    return {out_low, thresholds[0], thresholds[1]};
  }
};

struct AffineCompose {
  uint32_t fold_divisor;
  uint64_t fold_reciprocal;  // 0 when fold_divisor is 1

  // Operands below F, so both sums stay below F^2 + F < 2^64.
  TAVIK_HOST_DEVICE AffineModMap operator()(const AffineModMap& first,
                                            const AffineModMap& second) const {
    if (fold_divisor == 1) return {0, 0};
    const uint64_t mul = static_cast<uint64_t>(second.mul) * first.mul;
    const uint64_t add = static_cast<uint64_t>(second.mul) * first.add + second.add;
    return {static_cast<uint32_t>(divide_fixed(mul, fold_divisor, fold_reciprocal).remainder),
            static_cast<uint32_t>(divide_fixed(add, fold_divisor, fold_reciprocal).remainder)};
  }
};

struct BorrowCompose {
  TAVIK_HOST_DEVICE BorrowMap operator()(const BorrowMap& first, const BorrowMap& second) const {
    return {borrow_out(second, first.borrow_if_clear), borrow_out(second, first.borrow_if_set)};
  }
};

// Codes are 0, 1 or 2 under the compact condition; the tables never mix.
struct CompactDualCompose {
  TAVIK_HOST_DEVICE CompactCarryWord operator()(CompactCarryWord first,
                                                CompactCarryWord second) const {
    CompactCarryWord result = 0;
    for (int table = 0; table < 2; ++table) {
      result |= compact_table(table, compact_code(second, table, compact_code(first, table, 0)),
                              compact_code(second, table, compact_code(first, table, 1)),
                              compact_code(second, table, compact_code(first, table, 2)));
    }
    return result;
  }
};

}  // namespace tavik
