// Which shapes the 8-digit segment maps carry exactly, against the kernels
// and cpp_int: boundary shapes with the failing products found by an
// exhaustive search, every radix below 256 with the plan's shapes, and a
// prime that a small radix would turn composite.
#include "reduce/segment_carry_exactness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/reduce/reduction_harness.h"
#include "tests/support/seeded_rng.h"

namespace tavik {
namespace {

using boost::multiprecision::pow;
using test::cpp_int;
using test::FoldPath;
using test::ReductionHarness;
using test::ReductionShape;
using test::SeededRng;

bool predicate(const ReductionShape& s) {
  return segment_carries_are_exact(s.radix, s.fold_divisor, s.low, s.active_limbs, s.ntt_length,
                                   s.c);
}

// True when the full fold path reduces x * y right, product digits included.
bool reduces_right(ReductionHarness& harness, const ReductionShape& s, const cpp_int& x,
                   const cpp_int& y) {
  const test::ReductionOutput got =
      harness.reduce(x, y, test::selected_strategy(s.radix, s.fold_divisor), FoldPath::kFull);
  const test::ExpectedReduction want = test::expected_reduction(s, x, y);
  return got.product_digits == want.product_digits && got.folded == want.folded &&
         got.residue0 == want.residue0 && got.residue1 == want.residue1;
}

// Products most likely to overflow a segment map: the hard operands, the
// pair a = R^(L/2) + 1, b = R^(L/2) below N that overflows for c = -1 just
// past the bound, and its neighbours.
std::vector<std::pair<cpp_int, cpp_int>> probing_products(const ReductionShape& s, SeededRng& rng) {
  std::vector<std::pair<cpp_int, cpp_int>> products;
  const std::vector<cpp_int> operands = test::hard_operands(s, rng, 3);
  for (size_t i = 0; i < operands.size(); ++i) {
    products.emplace_back(operands[i], operands[i]);
    products.emplace_back(operands[i], operands[(i + 2) % operands.size()]);
  }
  const cpp_int half = pow(cpp_int(s.radix), 8 * (s.low / 8 + 2) / 2);
  for (int d = -2; d <= 2; ++d) {
    if (half + 2 + d < s.modulus) products.emplace_back(s.modulus - half + d, s.modulus + 1 - half);
  }
  return products;
}

TEST(SegmentCarryExactness, BoundaryShapesAgreeWithTheKernels) {
  struct Row {
    uint64_t radix, fold_divisor;
    int low, c;
    bool exact;
    const char* x;  // a product the kernels get wrong, for a shape that is not exact
    const char* y;
    const char* reason;
  } rows[] = {
      {2, 32896, 1, -1, true, "", "", "R^15 + R^7: largest exact F for c = -1"},
      {2, 32897, 1, -1, false, "65537", "65538", "one past: a = 257, b = 256"},
      {3, 14351094, 1, -1, true, "", "", "R^15 + R^7"},
      {3, 14351095, 1, -1, false, "43046642", "43046804", "one past"},
      {4, 1073758208, 1, -1, true, "", "", "R^15 + R^7"},
      {4, 1073758209, 1, -1, false, "4294967043", "4294967555", "one past"},
      {2, 16448, 2, -1, true, "", "", "m = 2: R^14 + R^6"},
      {2, 16449, 2, -1, false, "65538", "65541", "m = 2, one past"},
      {2, 32776, 9, -1, true, "", "", "m = 9: L = 24, R^15 + R^3"},
      {2, 32777, 9, -1, false, "", "", "m = 9, one past: the pair a = R^12 + 1, b = R^12"},
      {2, 32831, 1, +1, true, "", "", "largest exact F by the digit bound for c = +1"},
      {2, 32833, 1, +1, false, "491", "34371", "two past (32832 is exact by exhaustive search)"},
      {3, 14350000, 1, +1, true, "", "", "largest exact F for c = +1"},
      {3, 14350001, 1, +1, false, "28580951", "9884", "one past"},
      {4, 1073750016, 1, +1, false, "2985241637", "94291",
       "R^15 + R^7 / 2: where F + F mod R^7 reaches R^15 + R^7 it fails for R = 4"},
      {2, 16417, 2, +1, false, "49347", "342", "m = 2"},
      {5, 4294967295, 1, -1, true, "", "", "R >= 5: every F below 2^32"},
      {5, 4294967295, 1, +1, true, "", "", "R >= 5: every F below 2^32"},
      {255, 4294967295, 1, +1, true, "", "", "K = 9, largest F"},
      {2, 4294967291, 1, +1, false, "65536", "65536", "N = 8589934583, prime"},
      {2, 1, 250, -1, true, "", "", "unsigned carry: A (R - 1) = 250 <= R^8 + 1"},
      {2, 1, 300, -1, false, "", "", "unsigned carry: A (R - 1) = 300 > R^8 + 1, x = y = N - 1"},
  };
  SeededRng rng(0xe4ac7);
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << row.reason << ": R = " << row.radix << ", F = " << row.fold_divisor
                 << ", m = " << row.low << ", c = " << row.c);
    const ReductionShape s =
        test::make_reduction_shape(row.radix, row.fold_divisor, row.low, row.c);
    ASSERT_GT(s.active_limbs, 0);
    EXPECT_EQ(predicate(s), row.exact);
    ReductionHarness harness(s);
    if (row.exact) {
      for (const auto& [x, y] : probing_products(s, rng)) {
        ASSERT_TRUE(reduces_right(harness, s, x, y)) << x << " * " << y;
      }
      continue;
    }
    cpp_int x(row.x), y(row.y);
    if (*row.x == '\0') {
      const bool unsigned_case = row.fold_divisor == 1;
      const cpp_int half = pow(cpp_int(row.radix), 8 * (row.low / 8 + 2) / 2);
      x = unsigned_case ? cpp_int(s.modulus - 1) : cpp_int(s.modulus - half);
      y = unsigned_case ? cpp_int(s.modulus - 1) : cpp_int(s.modulus + 1 - half);
    }
    ASSERT_LT(x, s.modulus);
    ASSERT_LT(y, s.modulus);
    EXPECT_FALSE(reduces_right(harness, s, x, y)) << x << " * " << y;
  }
}

// The plan's shapes below radix 256: R = b^n, m = 1, F = k up to 2^32 - 1.
// Exact shapes reduce every probing product right; for the others random
// products show the failure.
TEST(SegmentCarryExactness, EveryRadixBelow256WithThePlanShapes) {
  SeededRng rng(0x2a0256);
  int refused = 0;
  for (uint64_t radix = 2; radix < 256; ++radix) {
    for (int c : {-1, +1}) {
      const uint64_t random_f = rng.uniform(radix, 4294967295ull);
      for (uint64_t f : {uint64_t{4294967295}, uint64_t{4294967291}, random_f}) {
        SCOPED_TRACE(testing::Message() << "R = " << radix << ", F = " << f << ", c = " << c);
        const ReductionShape s = test::make_reduction_shape(radix, f, 1, c);
        ReductionHarness harness(s);
        if (predicate(s)) {
          std::vector<std::pair<cpp_int, cpp_int>> products = {{s.modulus - 1, s.modulus - 1},
                                                               {s.modulus - 2, s.modulus - 1}};
          for (int i = 0; i < 3; ++i) {
            products.emplace_back(test::random_below(s.modulus, rng),
                                  test::random_below(s.modulus, rng));
          }
          for (const auto& [x, y] : products) {
            ASSERT_TRUE(reduces_right(harness, s, x, y)) << x << " * " << y;
          }
          continue;
        }
        ++refused;
        // Just past a bound few products fail; far past it most do.
        if (f < 4294967291) continue;
        bool some_wrong = false;
        for (int i = 0; i < 16 && !some_wrong; ++i) {
          some_wrong = !reduces_right(harness, s, test::random_below(s.modulus, rng),
                                      test::random_below(s.modulus, rng));
        }
        EXPECT_TRUE(some_wrong);
      }
    }
  }
  // Only radices 2, 3 and 4 have F below 2^32 past their bounds.
  EXPECT_GT(refused, 0);
}

// 2^(N - 1) mod N by square and multiply through the kernels: N =
// 4294967291 * 2 + 1 is prime, yet radix 2 with m = 1 does not give 1.
TEST(SegmentCarryExactness, PrimeOutsideTheConditionFailsTheFermatTest) {
  const ReductionShape s = test::make_reduction_shape(2, 4294967291, 1, +1);
  ASSERT_EQ(s.modulus, cpp_int(8589934583ull));
  ASSERT_FALSE(predicate(s));
  ReductionHarness harness(s);
  const cpp_int e = s.modulus - 1;
  cpp_int x = 1;
  for (int bit = static_cast<int>(boost::multiprecision::msb(e)); bit >= 0; --bit) {
    const auto strategy = test::selected_strategy(s.radix, s.fold_divisor);
    x = test::digits_value(harness.reduce(x, x, strategy, FoldPath::kFull).folded, s.radix);
    if (boost::multiprecision::bit_test(e, bit)) {
      x = test::digits_value(harness.reduce(x, 2, strategy, FoldPath::kFull).folded, s.radix);
    }
  }
  EXPECT_EQ(boost::multiprecision::powm(cpp_int(2), e, s.modulus), 1);
  EXPECT_NE(x, 1);
}

}  // namespace
}  // namespace tavik
