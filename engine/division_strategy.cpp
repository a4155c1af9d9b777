/*
 * Chooses how the high part of a product is divided by the fold divisor F, from the radix R and F.
 * Two host helpers support the choice: a binary gcd and a modular inverse that throws when none
 * exists. make_weighted_tables uses the inverse to build the power tables that the weighted
 * strategy uploads.
 */
#include "engine/division_strategy.h"

#include <stdexcept>
#include <utility>

#include "reduce/fixed_divisor.h"

namespace tavik {

uint64_t stein_gcd(uint64_t a, uint64_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  // The shared power of two is removed once and restored at the end. For gcd(12, 18) the shift is
  // 1, the odd parts reduce to 3, and the result is 3 << 1 = 6.
  const int shift = __builtin_ctzll(a | b);
  a >>= __builtin_ctzll(a);
  while (b != 0) {
    b >>= __builtin_ctzll(b);
    if (a > b) std::swap(a, b);
    b -= a;
  }
  return a << shift;
}

// Extended Euclid tracking only the coefficient of a; the loop stops when s divides r, which makes
// s the gcd. For a = 3 and m = 7 it ends with s = 1 and u = -2, which normalises to 5, and 3 * 5 =
// 15 = 1 mod 7.
uint32_t inverse_mod_coprime_host(uint32_t a, uint32_t m) {
  // Zero is invertible only modulo 1, where the sole residue is 0.
  if (a == 0) {
    if (m == 1) return 0;
    throw std::runtime_error("weighted scan radix is not invertible");
  }
  int64_t r = m, s = a, t = 0, u = 1;
  while (r % s != 0) {
    const int64_t q = r / s;
    const int64_t next_s = r - q * s;
    r = s;
    s = next_s;
    const int64_t next_u = t - q * u;
    t = u;
    u = next_u;
  }
  if (s != 1) throw std::runtime_error("weighted scan radix is not invertible");
  // The coefficient can be negative, so it is shifted into [0, m).
  int64_t inverse = u % static_cast<int64_t>(m);
  if (inverse < 0) inverse += m;
  return static_cast<uint32_t>(inverse);
}

DivisionPlan choose_division_strategy(uint64_t radix, uint64_t fold_divisor,
                                      uint64_t fold_reciprocal) {
  DivisionPlan plan;
  const uint64_t g = stein_gcd(radix, fold_divisor);
  plan.gcd_divisor = static_cast<uint32_t>(g);
  plan.coprime_divisor = static_cast<uint32_t>(fold_divisor / g);
  plan.gcd_reciprocal = fixed_divisor_reciprocal(plan.gcd_divisor);
  plan.coprime_reciprocal = fixed_divisor_reciprocal(plan.coprime_divisor);
  plan.affine_compose = {static_cast<uint32_t>(fold_divisor), fold_reciprocal};
  // With F = 1 the first field becomes 0, the only remainder mod 1.
  plan.initial_map = {static_cast<uint32_t>(1 % fold_divisor), 0};
  // The tests run in order, and the first match wins. With R = 10: F = 5 is a radix multiple, F =
  // 3 gives sum, F = 7 and F = 6 (G = 2, F2 = 3) give weighted, and F = 4 (G = 2, F2 = 2) gives
  // affine.
  if (radix % fold_divisor == 0) {
    plan.strategy = DivisionStrategy::radix_multiple;
  } else if (radix % fold_divisor == 1) {
    plan.strategy = DivisionStrategy::sum;
  } else if (plan.coprime_divisor >= 2 && stein_gcd(radix, plan.coprime_divisor) == 1) {
    plan.strategy = DivisionStrategy::weighted;
  } else {
    plan.strategy = DivisionStrategy::affine;
  }
  return plan;
}

// u is R mod F2 and v is its inverse; this throws unless they are coprime. With R = 10 and F2 = 7,
// powers are {1, 3, 2} and inverses {1, 5, 4}, pairwise products being 1 mod 7. Entries stay below
// F2, so each 64-bit product fits.
WeightedTables make_weighted_tables(uint64_t radix, uint32_t coprime_divisor, int high) {
  const uint64_t u = radix % coprime_divisor;
  const uint64_t v = inverse_mod_coprime_host(static_cast<uint32_t>(u), coprime_divisor);
  WeightedTables tables;
  tables.powers.resize(high);
  tables.inverse.resize(high);
  if (high == 0) return tables;
  tables.powers[0] = 1;
  tables.inverse[0] = 1;
  for (int i = 0; i + 1 < high; ++i) {
    tables.powers[i + 1] = static_cast<uint32_t>(tables.powers[i] * u % coprime_divisor);
    tables.inverse[i + 1] = static_cast<uint32_t>(tables.inverse[i] * v % coprime_divisor);
  }
  return tables;
}

}  // namespace tavik
