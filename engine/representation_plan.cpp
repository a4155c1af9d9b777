/*
 * Chooses how residues modulo N are stored. A digit grouping g sets the radix R = b^g, and each
 * trial checks the limb count, transform size, CRT headroom and carry exactness.
 * plan_representation tries the conservative grouping first, which must succeed, then larger
 * groupings, keeping one only when its transform is strictly shorter. It derives every size, grid
 * and constant of the plan from the winning grouping.
 */
#include "engine/representation_plan.h"

#include <algorithm>
#include <stdexcept>

#include "app/shared_limits.h"
#include "ntt/ntt_primes.h"
#include "ntt/twiddle_tables.h"
#include "reduce/reduce_grid.h"
#include "reduce/segment_carry_exactness.h"

namespace tavik {

namespace {

constexpr uint64_t kConservativeRadixLimit = 100000;
constexpr uint64_t kMaxLow = uint64_t{1} << 20;
// Largest value a coefficient of the digit product may reach so that the two-prime CRT still
// recovers it exactly.
constexpr unsigned __int128 kCrtBound = kCrtModulus - 1;

// The number of radix digits of x >= 1: the smallest d with x < R^d.
int digit_count(uint64_t x, uint64_t radix) {
  int digits = 0;
  // Returns 0 for x = 0, hence the x >= 1 rule; 255 in radix 16 gives 2.
  while (x != 0) {
    x /= radix;
    ++digits;
  }
  return digits;
}

uint64_t power(uint64_t b, int exponent) {
  uint64_t p = 1;
  for (int i = 0; i < exponent; ++i) p *= b;  // wraps modulo 2^64 by design
  return p;
}

// 1 for a single limb, else the smallest e >= 2 with 2^e >= 2 * limbs.
int transform_log2(uint64_t limbs) {
  if (limbs <= 1) return 1;
  int e = 2;
  while ((uint64_t{1} << e) < 2 * limbs) ++e;
  return e;
}

int ceil_div(int value, int divisor) { return (value + divisor - 1) / divisor; }

std::vector<uint64_t> radix_digits(uint64_t x, uint64_t radix) {
  std::vector<uint64_t> digits;
  do {
    digits.push_back(x % radix);
    x /= radix;
  } while (x != 0);
  return digits;
}

// N's digits: 1, 0 .. 0, F for c = +1; R-1 .. R-1, F-1 for c = -1; then trimmed.
std::vector<int64_t> modulus_digits(uint64_t radix, int low, uint64_t fold_divisor, int c) {
  const std::vector<uint64_t> f_digits = radix_digits(fold_divisor, radix);
  std::vector<int64_t> digits(low + f_digits.size() + 1, 0);
  if (c == +1) {
    digits[0] = 1;
    for (size_t i = 0; i < f_digits.size(); ++i) digits[low + i] += f_digits[i];
  } else {
    // For c = -1, N = F*R^m - 1 = (F-1)*R^m + (R^m - 1), so the low m digits are all R-1.
    for (int i = 0; i < low; ++i) digits[i] = static_cast<int64_t>(radix - 1);
    const std::vector<uint64_t> f1_digits = radix_digits(fold_divisor - 1, radix);
    for (size_t i = 0; i < f1_digits.size(); ++i) digits[low + i] = f1_digits[i];
  }
  while (digits.size() > 1 && digits.back() == 0) digits.pop_back();
  return digits;
}

// F <= R^max(1, s - 1), evaluated without overflow.
bool compact_condition_holds(uint64_t radix, uint64_t fold_divisor, int s) {
  uint64_t power_of_radix = 1;
  // Stops once the power reaches F; with s <= 1 the loop does not run and the raise below makes R
  // itself the bound.
  for (int i = 0; i < s - 1 && power_of_radix < fold_divisor; ++i) power_of_radix *= radix;
  if (power_of_radix < radix) power_of_radix = radix;
  return fold_divisor <= power_of_radix;
}

}  // namespace

const char* radix_policy_name(RadixPolicy policy) {
  return policy == RadixPolicy::ntt_tier_upgrade ? "ntt-tier-upgrade" : "conservative";
}

// For radix 10 it returns 20, when 10 * 10^19 first exceeds 64 bits; 2^64 - 1 has 20 decimal
// digits.
int radix_u64_exact_positions(uint64_t radix) {
  int positions = 1;
  uint64_t p = 1;
  for (;;) {
    p *= radix;
    ++positions;
    const unsigned __int128 next = static_cast<unsigned __int128>(radix) * p;
    if (next >> 64 != 0) return positions;
  }
}

GroupingTrial try_digit_grouping(uint64_t k, uint64_t b, uint64_t n, int c, int g) {
  GroupingTrial trial;
  // Splitting n = m*g + r moves the r leftover base-b digits into F = k*b^r.
  const uint64_t m = n / g;
  const int r = static_cast<int>(n % g);
  trial.radix = power(b, g);
  // Infeasible trials still report the radix, which the upgrade loop in plan_representation reads
  // to decide when to stop.
  if (m < 1 || m > kMaxLow) return trial;
  const uint64_t p = r == 0 ? 1 : power(b, r);
  // p is 0 only when b^r wrapped to zero modulo 2^64; the division tests k*p against
  // kMaxFoldDivisor before multiplying.
  if (p == 0 || k > kMaxFoldDivisor / p) return trial;
  const uint64_t f = k * p;
  if (f < 1 || f > kMaxFoldDivisor) return trial;
  const uint64_t limbs = m + digit_count(c == +1 ? f : f - 1, trial.radix);
  if (limbs > static_cast<uint64_t>(kMaxActiveLimbs)) return trial;
  const int e = transform_log2(limbs);
  if (e > kMaxNttLog2) return trial;
  const unsigned __int128 digit_max = trial.radix - 1;
  // Each product coefficient sums at most `limbs` terms below (R-1)^2; for R = 10000 and 1000
  // limbs that is about 1e11.
  if (digit_max * digit_max * limbs > kCrtBound) return trial;
  // Below radix 256 a segment is shorter than a 64-bit carry: only some F are exact.
  if (!segment_carries_are_exact(trial.radix, f, static_cast<int>(m), static_cast<int>(limbs),
                                 1 << e, c)) {
    return trial;
  }
  trial.feasible = true;
  trial.low = static_cast<int>(m);
  trial.fold_divisor = f;
  trial.active_limbs = static_cast<int>(limbs);
  trial.ntt_log2 = e;
  return trial;
}

RepresentationPlan plan_representation(uint64_t k, uint64_t b, uint64_t n, int c) {
  // The conservative grouping: the largest power of b not above 100000, capped at n digits.
  const uint64_t conservative_limit = kConservativeRadixLimit / b;
  int g0 = 1;
  uint64_t r0 = b;
  if (b <= conservative_limit) {
    // For b = 10 the limit is 10000; r0 reaches 100000 at g0 = 5 and breaks, so R = 10^5, the
    // largest power not above 100000.
    while (static_cast<uint64_t>(g0) < n) {
      ++g0;
      r0 *= b;
      if (r0 > conservative_limit) break;
    }
  }
  GroupingTrial best = try_digit_grouping(k, b, n, c, g0);
  if (!best.feasible) {
    throw std::runtime_error(
        "conservative radix is incompatible with the current fixed-divisor/CRT path");
  }
  int best_g = g0;
  RadixPolicy policy = RadixPolicy::conservative;

  // A larger grouping is taken only when it gives a strictly shorter transform.
  const uint64_t upgrade_limit = kMaxRadix / b;
  if (r0 <= upgrade_limit && static_cast<uint64_t>(g0) < n) {
    for (int gg = g0 + 1;; ++gg) {
      const GroupingTrial trial = try_digit_grouping(k, b, n, c, gg);
      if (trial.feasible && trial.ntt_log2 < best.ntt_log2) {
        best = trial;
        best_g = gg;
        policy = RadixPolicy::ntt_tier_upgrade;
      }
      // Stops after the first radix above kMaxRadix / b, since one more factor of b would pass
      // kMaxRadix, or once g reaches n.
      if (trial.radix > upgrade_limit || static_cast<uint64_t>(gg) >= n) break;
    }
  }

  RepresentationPlan plan;
  plan.g = best_g;
  plan.radix = best.radix;
  plan.low = best.low;
  plan.fold_divisor = best.fold_divisor;
  plan.c = c;
  plan.radix_policy = policy;
  plan.modulus_digits = modulus_digits(plan.radix, plan.low, plan.fold_divisor, c);
  plan.active_limbs = static_cast<int>(plan.modulus_digits.size());
  plan.modulus_digits.push_back(0);  // guard limb

  const int a = plan.active_limbs;
  plan.ntt_log2 = transform_log2(a);
  plan.ntt_length = 1 << plan.ntt_log2;
  plan.product_coefficients = 2 * a - 1;
  plan.product_digits = 2 * a;
  plan.high = 2 * a - plan.low;
  plan.compact_width = std::max(plan.high, a + 1);
  plan.compact_segments = ceil_div(plan.compact_width, kCarrySegment);
  plan.carry_segments = ceil_div(plan.ntt_length, kCarrySegment);
  plan.high_grid = ceil_div(plan.high, 256);
  plan.length_grid = ceil_div(plan.ntt_length, 256);
  plan.segment_grid = ceil_div(plan.carry_segments, 256);
  plan.twiddle_table_length = plan.ntt_length - 1;
  plan.twiddle_offsets = make_twiddle_offsets(plan.ntt_log2);

  // End of the carry segment holding digit m, clipped to W; with segments of 8, m = 13 gives 8*1 +
  // 8 = 16.
  const int segment_end =
      std::min(plan.compact_width, kCarrySegment * (plan.low / kCarrySegment) + kCarrySegment);
  plan.compact_condition =
      compact_condition_holds(plan.radix, plan.fold_divisor, segment_end - plan.low);

  const uint32_t length = static_cast<uint32_t>(plan.ntt_length);
  // T^(p-2) mod p is the inverse of T because the modulus is prime.
  plan.inverse_scale0 = pow_mod_host(length, ntt_prime0 - 2, ntt_prime0);
  plan.inverse_scale1 = pow_mod_host(length, ntt_prime1 - 2, ntt_prime1);
  return plan;
}

}  // namespace tavik
