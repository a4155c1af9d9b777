// The planner against worked examples and independent reasoning.
#include "engine/representation_plan.h"

#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <stdexcept>
#include <string>

namespace {

using boost::multiprecision::cpp_int;
using tavik::plan_representation;
using tavik::RadixPolicy;
using tavik::RepresentationPlan;

// One expected plan for N = k*b^n + c; the fields after c mirror the RepresentationPlan members
// checked below, and reason is shown through SCOPED_TRACE when a row fails.
struct PlanCase {
  uint64_t k, b, n;
  int c;
  int g;
  uint64_t radix;
  int low;
  uint64_t fold_divisor;
  RadixPolicy policy;
  int active_limbs;
  int ntt_log2;
  bool compact;
  const char* reason;
};

// Short aliases so each table row fits on one or two lines.
constexpr auto kUp = RadixPolicy::ntt_tier_upgrade;
constexpr auto kCons = RadixPolicy::conservative;

// Each row lists k, b, n, c, then g, radix, low, fold_divisor, policy, active_limbs, ntt_log2 and
// compact. In every row radix = b^g, low = n / g and fold_divisor = k*b^(n mod g); for example,
// 2560 = 6*426 + 4 gives F = 4*10^4 = 40000, and 16777215 = 16*1048575 + 15 gives F = 2^15 =
// 32768.
const PlanCase kPlanCases[] = {
    {4, 10, 2560, +1, 6, 1000000, 426, 40000, kUp, 427, 10, true,
     "self-test benchmark: g = 6 shortens 2^11 to 2^10; g = 7, 8 only tie"},
    {4, 10, 2560, -1, 6, 1000000, 426, 40000, kUp, 427, 10, true, "same plan for c = -1"},
    {1, 2, 5, -1, 5, 32, 1, 1, kCons, 1, 1, true, "n caps g0; F - 1 = 0 adds no digit"},
    {1, 10, 16, -1, 8, 100000000, 2, 1, kUp, 2, 2, true,
     "g0 = 5 gives 2^3; g = 6, 7 tie; g = 8 makes F = 1"},
    {1, 2, 29, -1, 29, 536870912, 1, 1, kUp, 1, 1, true, "the largest power of two radix"},
    {1, 316, 2, +1, 2, 99856, 1, 1, kCons, 2, 2, true, "316^2 is just below 100000"},
    {1, 317, 1000, +1, 2, 100489, 500, 1, kUp, 501, 10, true,
     "317 > 100000/317: g0 = 1 (2^11), g = 2 gives 2^10"},
    {1, 100001, 1, +1, 1, 100001, 1, 1, kCons, 2, 2, true, "a base above 100000 is its own radix"},
    {1, 2, 16777215, +1, 16, 65536, 1048575, 32768, kCons, 1048576, 21, true,
     "the longest transform: no larger g gets below 2^21"},
    {4294967295u, 10, 5, +1, 5, 100000, 1, 4294967295u, kCons, 3, 3, true,
     "the largest fold divisor: above R, but below R^3"},
    {1000000, 10, 40, +1, 8, 100000000, 5, 1000000, kUp, 6, 4, true,
     "g = 6, 7 make F too large; the loop goes on and takes g = 8"},
    {3, 10, 2, +1, 2, 100, 1, 3, kCons, 2, 2, true, "self-test 301"},
    {4, 3, 4, +1, 4, 81, 1, 4, kCons, 2, 2, true, "self-test 325"},
};

class PlanTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanTable, MatchesTheWorkedPlan) {
  const PlanCase& e = GetParam();
  SCOPED_TRACE(e.reason);
  // c is passed as a signed int, so the same call covers both k*b^n + 1 and k*b^n - 1.
  const RepresentationPlan plan = plan_representation(e.k, e.b, e.n, e.c);
  EXPECT_EQ(plan.g, e.g);
  EXPECT_EQ(plan.radix, e.radix);
  EXPECT_EQ(plan.low, e.low);
  EXPECT_EQ(plan.fold_divisor, e.fold_divisor);
  EXPECT_EQ(plan.radix_policy, e.policy);
  EXPECT_EQ(plan.active_limbs, e.active_limbs);
  EXPECT_EQ(plan.ntt_log2, e.ntt_log2);
  // ntt_length must be exactly the power of two named by ntt_log2, for example 1 << 10 = 1024 in
  // the benchmark row.
  EXPECT_EQ(plan.ntt_length, 1 << e.ntt_log2);
  EXPECT_EQ(plan.compact_condition, e.compact);

  // The digit vector holds the active_limbs digits of N plus one extra limb that must stay zero.
  ASSERT_EQ(plan.modulus_digits.size(), static_cast<size_t>(plan.active_limbs + 1));
  EXPECT_EQ(plan.modulus_digits.back(), 0) << "guard limb";
  // A nonzero top digit shows active_limbs is the fewest limbs that hold N.
  EXPECT_NE(plan.modulus_digits[plan.active_limbs - 1], 0) << "top digit of N";
  // The full product of two active_limbs-digit numbers can have 2*active_limbs digits, and the
  // transform must be long enough for all of them; for example, 1024 >= 2*427.
  EXPECT_GE(plan.ntt_length, 2 * plan.active_limbs);
  // high is what is left of the 2*active_limbs product digits above low; in the benchmark row
  // 2*427 - 426 = 428.
  EXPECT_EQ(plan.high, 2 * plan.active_limbs - plan.low);
  // Rows with huge n, such as 16777215, are checked only on the structural properties above.
  if (e.n > 10000) return;  // the big-integer checks below would take too long

  // Invariants, checked with big integers: N = F*R^m + c and the digits are N's.
  const cpp_int n =
      boost::multiprecision::pow(cpp_int(e.b), static_cast<unsigned>(e.n)) * e.k + e.c;
  // R^low * F is N - c; adding c back must give N exactly, so the split loses nothing.
  const cpp_int split =
      boost::multiprecision::pow(cpp_int(plan.radix), static_cast<unsigned>(plan.low)) *
      e.fold_divisor;
  EXPECT_EQ(split + e.c, n);
  cpp_int from_digits = 0;
  // Rebuilds N from the top digit down (Horner's rule), and also checks that each digit lies in
  // [0, radix).
  for (int i = plan.active_limbs - 1; i >= 0; --i) {
    ASSERT_GE(plan.modulus_digits[i], 0);
    ASSERT_LT(static_cast<uint64_t>(plan.modulus_digits[i]), plan.radix);
    from_digits = from_digits * plan.radix + plan.modulus_digits[i];
  }
  EXPECT_EQ(from_digits, n);
}

INSTANTIATE_TEST_SUITE_P(Examples, PlanTable, ::testing::ValuesIn(kPlanCases));

// Extra fields for the benchmark shape, with T = 1024: the twiddle table length 1023 is T - 1, and
// the 11 offsets are ntt_log2 + 1.
TEST(Plan, SelfTestBenchmarkDerivedValues) {
  const RepresentationPlan plan = plan_representation(4, 10, 2560, +1);
  EXPECT_EQ(plan.high, 428);
  EXPECT_EQ(plan.compact_width, 428);
  EXPECT_EQ(plan.compact_segments, 54);
  EXPECT_EQ(plan.carry_segments, 128);
  EXPECT_EQ(plan.high_grid, 2);
  EXPECT_EQ(plan.length_grid, 4);
  EXPECT_EQ(plan.segment_grid, 1);
  EXPECT_EQ(plan.twiddle_table_length, 1023);
  EXPECT_EQ(plan.twiddle_offsets.size(), 11u);
  // T * T^-1 = 1 modulo each prime.
  EXPECT_EQ(uint64_t{1024} * plan.inverse_scale0 % 998244353u, 1u);
  EXPECT_EQ(uint64_t{1024} * plan.inverse_scale1 % 1004535809u, 1u);
  // With c = -1, N = 4*10^2560 - 1 = 39999 followed by 426 digits of 999999 in radix 10^6. With c
  // = +1, digit 0 is 1 and the top digit is 40000.
  const RepresentationPlan minus = plan_representation(4, 10, 2560, -1);
  for (int i = 0; i < 426; ++i) ASSERT_EQ(minus.modulus_digits[i], 999999) << i;
  EXPECT_EQ(minus.modulus_digits[426], 39999);
  EXPECT_EQ(plan.modulus_digits[0], 1);
  EXPECT_EQ(plan.modulus_digits[426], 40000);
}

// Each shape must throw std::runtime_error with exactly this text. If the call returns,
// ADD_FAILURE records it, and any other exception type fails the test outright.
TEST(Plan, RefusedShapesGiveTheConservativeMessage) {
  struct Refused {
    uint64_t k, b, n;
    int c;
    const char* reason;
  } cases[] = {
      {1, 2, 16777216, +1, "g0 = 16 needs 2^20 + 1 limbs and 2^22 points, though g = 17 would fit"},
      {4294967296u, 10, 5, +1, "k = 2^32 can never be a fold divisor"},
      {4294967296u, 2, 1000, -1, "k = 2^32 with another base"},
      {1, 998244353, 1, +1, "two limbs of the largest radix break the CRT bound"},
  };
  for (const Refused& r : cases) {
    SCOPED_TRACE(r.reason);
    try {
      plan_representation(r.k, r.b, r.n, r.c);
      ADD_FAILURE() << "planned a shape that must be refused";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(),
                   "conservative radix is incompatible with the current fixed-divisor/CRT path");
    }
  }
}

// Below radix 256 the planner admits only the fold divisors whose segment
// carries are exact; with g = n there is no other grouping to fall back on.
TEST(Plan, SmallRadixFoldDivisorsAreAdmittedOnlyWhereTheCarriesAreExact) {
  struct Row {
    uint64_t k, b, n;
    int c;
    bool planned;
    const char* reason;
  } rows[] = {
      {4294967291u, 2, 1, +1, false, "the prime 8589934583 would come out composite"},
      {32831, 2, 1, +1, true, "R = 2, c = +1: the largest admitted F"},
      {32832, 2, 1, +1, false, "one past it"},
      {32896, 2, 1, -1, true, "R = 2, c = -1: F = R^15 + R^7"},
      {32897, 2, 1, -1, false, "one past it"},
      {14350000, 3, 1, +1, true, "R = 3, c = +1"},
      {14351094, 3, 1, -1, true, "R = 3, c = -1: R^15 + R^7"},
      {14351095, 3, 1, -1, false, "one past it"},
      {1073750015, 4, 1, +1, true, "R = 4 as b = 4"},
      {1073750016, 2, 2, +1, false, "R = 4 as 2^2: the first F that fails"},
      {4294967295u, 5, 1, +1, true, "from R = 5 on every F is exact"},
      {4294967295u, 255, 1, -1, true, "the largest radix below 256"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    // planned starts true and is cleared only in the catch, so a returned plan counts as planned.
    bool planned = true;
    try {
      plan_representation(row.k, row.b, row.n, row.c);
    } catch (const std::runtime_error& error) {
      planned = false;
      EXPECT_STREQ(error.what(),
                   "conservative radix is incompatible with the current fixed-divisor/CRT path");
    }
    EXPECT_EQ(planned, row.planned);
  }
}

TEST(Plan, CompactConditionAtItsEdge) {
  // Base 100000 with n <= 7 keeps g = 1 and m = n, so s, the digits from
  // digit m to the end of its segment, is 8 - m.
  struct Edge {
    uint64_t k, n;
    bool compact;
    const char* reason;
  } cases[] = {
      {1, 7, true, "s = 1: F = 1"},
      {100000, 7, true, "s = 1: F = R exactly"},
      {100001, 7, false, "s = 1: F = R + 1"},
      {100001, 6, false, "s = 2: still F <= R^1"},
      {4294967295u, 5, true, "s = 3: F <= R^2"},
  };
  for (const Edge& e : cases) {
    SCOPED_TRACE(e.reason);
    const RepresentationPlan plan = plan_representation(e.k, 100000, e.n, +1);
    // low = n confirms the planner kept g = 1, which the s = 8 - m reasoning depends on.
    ASSERT_EQ(plan.low, static_cast<int>(e.n));
    EXPECT_EQ(plan.compact_condition, e.compact);
  }
}

// Each expected count is one more than the largest e with radix^e <= 2^64 - 1. For example,
// 2642245^3 fits but 2642246^3 does not, which moves the count from 4 to 3.
TEST(Plan, RadixExactPositions) {
  struct Row {
    uint64_t radix;
    int k;
  } rows[] = {{2, 64},      {3, 41},      {10000, 5},   {65536, 4},
              {1000000, 4}, {2642245, 4}, {2642246, 3}, {998244353, 3}};
  for (const Row& r : rows) EXPECT_EQ(tavik::radix_u64_exact_positions(r.radix), r.k) << r.radix;
}

}  // namespace
