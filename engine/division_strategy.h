// How the high part of a product is divided by the fold divisor F, chosen
// once per run from R and F.
#pragma once

#include <cstdint>
#include <vector>

#include "reduce/carry_maps.h"

namespace tavik {

enum class DivisionStrategy { radix_multiple, sum, weighted, affine };

struct DivisionPlan {
  DivisionStrategy strategy = DivisionStrategy::affine;
  uint32_t gcd_divisor = 1;      // G = gcd(R, F)
  uint64_t gcd_reciprocal = 0;   // 0 when G = 1
  uint32_t coprime_divisor = 1;  // F2 = F / G
  uint64_t coprime_reciprocal = 0;
  AffineCompose affine_compose{};  // {F, fold reciprocal}
  AffineModMap initial_map{};      // {1 mod F, 0}, the identity on remainders
};

// R mod F = 0: radix multiple; R mod F = 1: sum; F / gcd(R, F) >= 2 and
// coprime to R: weighted; otherwise affine.
DivisionPlan choose_division_strategy(uint64_t radix, uint64_t fold_divisor,
                                      uint64_t fold_reciprocal);

// gcd by shifts and subtractions.
uint64_t stein_gcd(uint64_t a, uint64_t b);

// a^-1 mod m in [0, m), m >= 1; throws "weighted scan radix is not
// invertible" when gcd(a, m) != 1.
uint32_t inverse_mod_coprime_host(uint32_t a, uint32_t m);

// powers[i] = R^i mod F2 and inverse[i] = R^-i mod F2 for i < high.
struct WeightedTables {
  std::vector<uint32_t> powers;
  std::vector<uint32_t> inverse;
};
WeightedTables make_weighted_tables(uint64_t radix, uint32_t coprime_divisor, int high);

}  // namespace tavik
