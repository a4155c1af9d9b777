// The choice of the division strategy and its constants, and the weighted
// strategy's tables.
#include "engine/division_strategy.h"

#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <stdexcept>

#include "reduce/fixed_divisor.h"

namespace {

using tavik::choose_division_strategy;
using tavik::DivisionStrategy;

// G is gcd(R, F) and F2 is F / G. For R = 65536 and F = 12, G = 4 and F2 = 3. R mod F is 4, not 1,
// so the sum strategy is not chosen even though R mod F2 = 1, and F2 coprime to R gives weighted.
// For F = 4294967295 and R = 100000, G = 5 and F2 = 858993459.
TEST(DivisionStrategy, ConditionsAreTestedInOrder) {
  struct Row {
    uint64_t radix, fold;
    DivisionStrategy strategy;
    uint32_t gcd, coprime;
    const char* reason;
  } rows[] = {
      {1000000, 1, DivisionStrategy::radix_multiple, 1, 1, "F = 1"},
      {100000, 20, DivisionStrategy::radix_multiple, 20, 1, "F divides R"},
      {1000000, 40000, DivisionStrategy::radix_multiple, 40000, 1, "the self-test's shape"},
      {65536, 3, DivisionStrategy::sum, 1, 3, "R mod F = 1"},
      {10, 3, DivisionStrategy::sum, 1, 3, "R mod F = 1 with a tiny radix"},
      {100000, 7, DivisionStrategy::weighted, 1, 7, "F coprime to R"},
      {65536, 12, DivisionStrategy::weighted, 4, 3, "G = 4, F2 = 3 coprime to R"},
      {100000, 4294967295u, DivisionStrategy::weighted, 5, 858993459, "the largest F"},
      {10, 4, DivisionStrategy::affine, 2, 2, "F2 = 2 shares a factor with R"},
      {100, 8, DivisionStrategy::affine, 4, 2, "G = 4, F2 = 2"},
      {65536, 2147483648u, DivisionStrategy::affine, 65536, 32768, "a power of two above R"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    // The reciprocal is made outside the chooser and passed in, and the plan must keep it
    // unchanged in affine_compose.
    const uint64_t reciprocal = tavik::fixed_divisor_reciprocal(row.fold);
    const tavik::DivisionPlan plan = choose_division_strategy(row.radix, row.fold, reciprocal);
    EXPECT_EQ(plan.strategy, row.strategy);
    EXPECT_EQ(plan.gcd_divisor, row.gcd);
    EXPECT_EQ(plan.coprime_divisor, row.coprime);
    // Each reciprocal is floor(UINT64_MAX / d), and it is 0 when its divisor is 1.
    EXPECT_EQ(plan.gcd_reciprocal, row.gcd == 1 ? 0 : UINT64_MAX / row.gcd);
    EXPECT_EQ(plan.coprime_reciprocal, row.coprime == 1 ? 0 : UINT64_MAX / row.coprime);
    EXPECT_EQ(plan.affine_compose.fold_divisor, row.fold);
    EXPECT_EQ(plan.affine_compose.fold_reciprocal, reciprocal);
    // The initial map multiplies by 0 only when F = 1, and by 1 in every other row. Its addend is
    // 0 in all rows.
    EXPECT_EQ(plan.initial_map.mul, row.fold == 1 ? 0u : 1u);
    EXPECT_EQ(plan.initial_map.add, 0u);
  }
}

// Every ordered pair of values is checked, pairs with 0 included, so gcd(0, x) = x and gcd(0, 0) =
// 0 must match too.
TEST(DivisionStrategy, SteinGcdAgreesWithBigIntegers) {
  const uint64_t values[] = {0,     1,      2,         3,           12,         40000,
                             65536, 100000, 998244353, 4294967295u, 1ull << 40, 600851475143ull};
  for (uint64_t a : values) {
    for (uint64_t b : values) {
      EXPECT_EQ(tavik::stein_gcd(a, b),
                boost::multiprecision::gcd(boost::multiprecision::cpp_int(a),
                                           boost::multiprecision::cpp_int(b)))
          << a << " " << b;
    }
  }
}

TEST(DivisionStrategy, InverseModCoprime) {
  EXPECT_EQ(tavik::inverse_mod_coprime_host(0, 1), 0u);
  // 5 · 3 = 15 = 2 · 7 + 1, so 3 is the inverse of 5 modulo 7.
  EXPECT_EQ(tavik::inverse_mod_coprime_host(5, 7), 3u);
  EXPECT_EQ(tavik::inverse_mod_coprime_host(1, 2), 1u);
  // The weighted row's case: R = 100000 is reduced modulo F2 = 858993459 first, and the inverse
  // times R must give 1.
  EXPECT_EQ(tavik::inverse_mod_coprime_host(100000 % 858993459u, 858993459u) * uint64_t{100000} %
                858993459u,
            1u);
  // Pairs with a common factor, and 0 modulo 7, have no inverse and must throw runtime_error with
  // this message. ADD_FAILURE catches a call that returns.
  for (auto [a, m] : {std::pair<uint32_t, uint32_t>{4, 6}, {0, 7}, {6, 9}}) {
    try {
      tavik::inverse_mod_coprime_host(a, m);
      ADD_FAILURE() << a << " has no inverse modulo " << m;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "weighted scan radix is not invertible");
    }
  }
}

// Traced: 100000 mod 7 = 5, so powers are 5^i mod 7 = 1, 5, 4, 6, 2, 3, and inverse holds 3^i mod
// 7 = 1, 3, 2, 6, 4, 5, because 5 · 3 = 15 ≡ 1.
TEST(DivisionStrategy, WeightedTablesArePowersAndInversePowers) {
  // R = 100000, F2 = 7: u = 5, v = 3.
  const tavik::WeightedTables tables = tavik::make_weighted_tables(100000, 7, 6);
  EXPECT_EQ(tables.powers, (std::vector<uint32_t>{1, 5, 4, 6, 2, 3}));
  EXPECT_EQ(tables.inverse, (std::vector<uint32_t>{1, 3, 2, 6, 4, 5}));
  const tavik::WeightedTables big = tavik::make_weighted_tables(100000, 858993459u, 300);
  for (int i = 0; i < 300; ++i) {
    // For a large modulus the tables are checked by their defining property: each power times its
    // inverse is 1 modulo F2.
    ASSERT_EQ(uint64_t{big.powers[i]} * big.inverse[i] % 858993459u, 1u) << i;
  }
}

}  // namespace
