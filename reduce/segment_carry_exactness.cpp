// A segment of 8 digits, normalised with carry-in 0 to a value D < R^8 and a
// local carry, is summarised by a map that lets an incoming carry change
// its carry out by at most one. The true carry out moves by
// floor((D + cin) / R^8), so the map is exact exactly when
//   -R^8 <= D + cin < 2 R^8,
// and for every D when -R^8 <= cin <= R^8. For R >= 256 the maps look at the
// K <= 8 low digits only and R^K >= 2^64 covers every 64-bit carry. For
// R < 256 (K > 8) the carries that arise decide. Segment 0 is entered by no
// carry and the map of the last one is never read: only segments 1 .. S - 2
// of the S = ntt_length / 8 matter.
//
// Unsigned carry of the product coefficients (each below A (R - 1)^2): the
// carry into a segment is below A (R - 1), so A (R - 1) <= R^8 + 1 suffices.
//
// Signed carry of the fold v_i = [i < m] P_i + [i = m] r -/+ Q_i + [c = +1] N_i
// (P_i, Q_i < R, r < F): no v_i is below -(R - 1), so no carry is below -1;
// below digit m no carry exceeds 1. The remainder r R^m is the one large
// term; the segment s1 = m div 8 + 1 just above it, ending at digit
// L = 8 (s1 + 1), takes the largest carry, and later ones carry at most 2.
// With b = L - 8 - m:
// - c = +1: the digit bounds give cin <= floor((F + (F mod R^b)) / R^b),
//   exact when <= R^8. Past it failing products exist from the first or
//   second F on (R = 2, m = 1: F = 32832 is still exact, 32833 is not).
// - c = -1: the segment holds digits of Q alone, so its map fails exactly
//   when (P mod R^m) + r R^m + (Q mod R^L) >= 2 R^L; the digit bounds allow
//   it from F = R^(L - m) + 1 on. Writing x = N + 1 - a, y = N + 1 - b' and
//   F = R^(L - m) + d, the left side is a b' mod F R^m plus
//   Q mod R^L = R^L + R^m d - (a + b') + floor(a b' / (F R^m)), and
//   a b' <= (a + b')^2 / 4 rules out every product while R^m d <= R^(L/2):
//   exact iff F <= R^(L - m) + floor(R^(L/2) / R^m). The pair
//   a = R^(L/2) + 1, b' = R^(L/2) fails one F further (m <= L/2).
#include "reduce/segment_carry_exactness.h"

#include "reduce/reduce_grid.h"

namespace tavik {

namespace {

using u128 = unsigned __int128;

// Exponents stay at most 16, and 255^16 < 2^128.
u128 power(u128 base, int exponent) {
  u128 result = 1;
  for (int i = 0; i < exponent; ++i) result *= base;
  return result;
}

}  // namespace

bool segment_carries_are_exact(uint64_t radix, uint64_t fold_divisor, int low, int active_limbs,
                               int ntt_length, int c) {
  if (radix >= 256) return true;
  const int segments = carry_segments_for(ntt_length);
  if (segments <= 2) return true;
  const u128 r8 = power(radix, kCarrySegment);
  if (static_cast<u128>(active_limbs) * (radix - 1) > r8 + 1) return false;
  const int first_above = low / kCarrySegment + 1;
  if (first_above > segments - 2) return true;
  const int end = kCarrySegment * (first_above + 1);  // L
  const u128 f = fold_divisor;
  if (c != 1) {
    const int slack_exponent = end / 2 - low;
    const u128 slack = slack_exponent >= 0 ? power(radix, slack_exponent) : 0;
    return f <= power(radix, end - low) + slack;
  }
  const u128 rb = power(radix, end - kCarrySegment - low);
  return (f + f % rb) / rb <= r8;
}

}  // namespace tavik
