// The four division strategies against cpp_int divmod of the high part.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/reduce/reduction_harness.h"
#include "tests/support/seeded_rng.h"

namespace tavik {
namespace {

using test::cpp_int;
using test::DeviceBuffer;
using test::DivisionRunner;
using test::DivisionStrategy;
using test::SeededRng;

// Every strategy, so the correctness test can run each one whose condition holds for a shape, not
// only the one selected.
constexpr DivisionStrategy kAllStrategies[] = {DivisionStrategy::kRadixMultiple,
                                               DivisionStrategy::kSum, DivisionStrategy::kWeighted,
                                               DivisionStrategy::kAffine};

// One (R, F) case: the strategy selected_strategy must return, and the text printed when it
// differs.
struct Shape {
  uint64_t radix;
  uint64_t fold_divisor;
  DivisionStrategy selected;
  const char* reason;
};

// Worked case {10000, 48}: 10000 mod 48 is 16, so neither radix multiple nor sum holds; the gcd is
// 16 and 48 / 16 = 3 is coprime to R, so weighted is chosen. For {10000, 20000}, F / gcd = 2
// shares 2 with R, leaving affine.
const Shape kShapes[] = {
    {10000, 1, DivisionStrategy::kRadixMultiple, "F = 1: the quotient is the high part"},
    {10000, 16, DivisionStrategy::kRadixMultiple, "F divides R"},
    {10000, 80, DivisionStrategy::kRadixMultiple, "F divides R, R / F = 125"},
    {10000, 10000, DivisionStrategy::kRadixMultiple, "F = R: s = 1"},
    {10000, 3, DivisionStrategy::kSum, "R = 1 mod 3"},
    {10000, 9999, DivisionStrategy::kSum, "F = R - 1"},
    {65536, 3, DivisionStrategy::kSum, "R = 1 mod 3, power-of-two radix"},
    {10000, 7, DivisionStrategy::kWeighted, "G = 1"},
    {10000, 48, DivisionStrategy::kWeighted, "G = 16, F2 = 3"},
    {10000, 4294967295, DivisionStrategy::kWeighted, "largest F, G = 5"},
    {317, 2147483659, DivisionStrategy::kWeighted, "prime radix, F just above 2^31"},
    {998244353, 4294967291, DivisionStrategy::kWeighted, "largest radix, prime F"},
    {10000, 20000, DivisionStrategy::kAffine, "G = 10000, F2 = 2 shares a factor with R"},
    {65536, 2147483648, DivisionStrategy::kAffine, "F = 2^31 above the power-of-two radix"},
    {65536, 5242880, DivisionStrategy::kAffine, "F = 5 * 2^20"},
    {2, 4294967294, DivisionStrategy::kWeighted, "radix 2, G = 2, F2 = 2^31 - 1"},
    {2, 4294967292, DivisionStrategy::kAffine, "radix 2, G = 2, F2 = 2 (2^30 - 1) even"},
};

TEST(DivisionStrategy, SelectionFollowsTheConditionsInOrder) {
  for (const Shape& s : kShapes) {
    // Names are compared rather than enum values, so a failure prints readable strategy names.
    EXPECT_EQ(test::strategy_name(test::selected_strategy(s.radix, s.fold_divisor)),
              test::strategy_name(s.selected))
        << s.reason;
  }
}

// High parts of `high` digits: random, all R - 1, zeros with a top digit, and
// runs of R - 1 next to zeros.
std::vector<int64_t> high_part(SeededRng& rng, uint64_t radix, int high, int pattern) {
  // Digits are least significant first, so x[high - 1] is the top digit. Pattern 2 repeats three
  // zeros then three R - 1 digits; patterns 3 and 4 both take random digits.
  std::vector<int64_t> x(high);
  const int64_t top = static_cast<int64_t>(radix - 1);
  for (int i = 0; i < high; ++i) {
    switch (pattern) {
      case 0:
        x[i] = top;
        break;
      case 1:
        x[i] = i == high - 1 ? 1 : 0;
        break;
      case 2:
        x[i] = (i / 3) % 2 ? top : 0;
        break;
      default:
        x[i] = static_cast<int64_t>(rng.uniform(0, radix - 1));
    }
  }
  return x;
}

TEST(DivisionStrategy, EveryApplicableStrategyGivesTheBigIntegerQuotientAndRemainder) {
  // A fixed seed keeps the random patterns the same on every run.
  SeededRng rng(0xd1f);
  const int low = 5;
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.reason);
    for (int high : {1, 2, 9, 300}) {
      DivisionRunner runner(s.radix, s.fold_divisor, high);
      DeviceBuffer<int64_t> digits(low + high);
      for (int pattern = 0; pattern < 5; ++pattern) {
        // The low digits are R / 2 and never enter the expected values, so a kernel reading below
        // index low would change its result.
        std::vector<int64_t> all(low, static_cast<int64_t>(s.radix / 2));
        const std::vector<int64_t> x = high_part(rng, s.radix, high, pattern);
        all.insert(all.end(), x.begin(), x.end());
        digits.upload(all);
        const cpp_int value = test::digits_value(x, s.radix);
        // floor(value / F) is below R^high, so it fits in high digits.
        const std::vector<int64_t> q = test::radix_digits(value / s.fold_divisor, s.radix, high);
        const std::vector<uint64_t> expected(q.begin(), q.end());
        const uint64_t remainder = static_cast<uint64_t>(value % s.fold_divisor);
        for (DivisionStrategy strategy : kAllStrategies) {
          // Affine always applies, so each shape checks at least affine and its selected strategy.
          if (!test::strategy_applies(strategy, s.radix, s.fold_divisor)) continue;
          SCOPED_TRACE(testing::Message() << test::strategy_name(strategy) << ", H = " << high
                                          << ", pattern " << pattern);
          runner.run(digits.get(), low, strategy);
          EXPECT_EQ(runner.download_quotient(), expected);
          EXPECT_EQ(runner.download_remainder(), remainder);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tavik
