// Fermat tests end to end on the CPU device, against powm: verdict and
// residue checksum over window widths, graphs on and off, every division
// strategy, both fold paths and several witnesses.
#include <gtest/gtest.h>

#include <boost/multiprecision/miller_rabin.hpp>
#include <cstdlib>
#include <ostream>
#include <string>

#include "cpu_device/control.h"
#include "engine/division_strategy.h"
#include "engine/representation_plan.h"
#include "reduce/fixed_divisor.h"
#include "tests/engine/check_harness.h"
#include "tests/support/scoped_settings.h"

namespace {

using tavik::DivisionStrategy;
using tavik::test::CheckOutcome;
using tavik::test::cpp_int;
using tavik::test::NumberShape;

// Short names for the four strategies, so each row of kCases fits on one line.
constexpr auto kMultiple = DivisionStrategy::radix_multiple;
constexpr auto kSum = DivisionStrategy::sum;
constexpr auto kWeighted = DivisionStrategy::weighted;
constexpr auto kAffine = DivisionStrategy::affine;

// One end-to-end case. The number is k*b^n+c with a witness a, and the expected result is a^(N-1)
// mod N. It also carries the division strategy and compact-condition flag the planner must pick
// for this shape. The test asserts these picks first, so a planner change fails loudly instead of
// leaving a strategy untested.
struct FermatCase {
  NumberShape shape;
  uint64_t witness;
  bool prime;  // from published lists; checked against Miller-Rabin too
  DivisionStrategy strategy;
  // Expected value of the plan's compact_condition, which selects the compact fold path over the
  // full one.
  bool compact;
};

const FermatCase kCases[] = {
    {{3, 2, 189, +1, "Proth prime 3*2^189+1"}, 2, true, kWeighted, true},
    {{1, 2, 127, -1, "Mersenne prime 2^127-1"}, 3, true, kMultiple, true},
    {{1, 2, 521, -1, "Mersenne prime 2^521-1"}, 2, true, kMultiple, true},
    {{2, 3, 180, +1, "2*3^180+1"}, 5, true, kSum, true},
    {{1, 10, 2, +1, "101 in radix 100"}, 2, true, kMultiple, true},
    {{2, 3, 2, +1, "19, the self-test's prime"}, 2, true, kSum, true},
    {{1, 10, 64, -1, "10^64-1, F = 1"}, 2, false, kMultiple, true},
    {{4, 10, 50, +1, "R = 10^7, F = 40"}, 7, false, kMultiple, true},
    {{3, 65536, 20, -1, "R mod F = 1"}, 2, false, kSum, true},
    {{7, 10, 300, +1, "F = 7 coprime to R"}, 65537, false, kWeighted, true},
    {{64, 10, 300, +1, "F2 = 2 shares a factor with R"}, 2, false, kAffine, true},
    {{5, 7, 300, -1, "base 7"}, 3, false, kWeighted, true},
    {{12345, 1000, 150, +1, "base 1000"}, 2, false, kWeighted, true},
    {{4294967291u, 100000, 7, -1, "F above R: full fold path, c = -1"}, 2, false, kWeighted, false},
    {{128128, 100000, 7, +1, "affine, full fold path, c = +1"}, 11, false, kAffine, false},
    {{1, 998244353, 1, -1, "the largest radix, one limb"}, 2, false, kMultiple, true},
    {{1, 2, 200, +1, "a zero run of 200 bits"}, 3, false, kMultiple, true},
    {{2, 3, 2, +1, "a 64-bit witness below N"}, 17, true, kSum, true},
};

// Lets gtest print a failing parameter as its reason text rather than as raw bytes.
void PrintTo(const FermatCase& c, std::ostream* out) { *out << c.shape.reason; }

class FermatCheck : public ::testing::TestWithParam<FermatCase> {
 protected:
  // Resets the CPU device, so fault injections and counters from earlier tests do not carry over.
  void SetUp() override { cpu_device::reset_for_test(); }
  void TearDown() override {
    // Clears the variable set in the graphs-off pass, so it cannot leak into the next case.
    unsetenv("TAVIK_DISABLE_CUDA_GRAPHS");
    tavik::test::expect_no_live_device_resources();
  }
  // Held as a member, so it lives across SetUp, the test body's throttle-config writes and
  // TearDown.
  tavik::test::ScopedSettings settings_;
};

TEST_P(FermatCheck, VerdictAndChecksumMatchPowm) {
  const FermatCase& c = GetParam();
  const cpp_int n_value = tavik::test::number_value(c.shape);
  ASSERT_EQ(boost::multiprecision::miller_rabin_test(n_value, 25), c.prime) << c.shape.reason;
  const tavik::RepresentationPlan plan =
      tavik::plan_representation(c.shape.k, c.shape.b, c.shape.n, c.shape.c);
  // The strategy is recomputed from the plan's radix, fold divisor and the divisor's fixed
  // reciprocal, and must match the row. This keeps every strategy covered by at least one case.
  ASSERT_EQ(tavik::choose_division_strategy(plan.radix, plan.fold_divisor,
                                            tavik::fixed_divisor_reciprocal(plan.fold_divisor))
                .strategy,
            c.strategy);
  ASSERT_EQ(plan.compact_condition, c.compact);

  // The reference verdict and checksum are computed on the host with big integers. Every device
  // run is compared to them.
  const tavik::test::FermatExpectation expected = tavik::test::expected_fermat(n_value, c.witness);
  // For a prime N, Fermat's little theorem gives a^(N-1) ≡ 1 for any witness not divisible by N. A
  // reference that says composite here is therefore itself wrong.
  if (c.prime) {
    ASSERT_TRUE(expected.prp);
  }
  std::string first_checksum;
  // Two passes over the same number: the first runs with graphs on, the second sets the
  // environment variable so every later run takes the path without graphs.
  for (int graphs_off = 0; graphs_off <= 1; ++graphs_off) {
    if (graphs_off) setenv("TAVIK_DISABLE_CUDA_GRAPHS", "1", 1);
    // Traced, graphs on gives w = 0, 1, ..., 8, which is nine runs; graphs off starts at 1 and
    // steps by 7, giving 1 and 8 before 15 ends it. Width 0 stands for the engine's own choice.
    for (int w = graphs_off ? 1 : 0; w <= 8; w += graphs_off ? 7 : 1) {
      SCOPED_TRACE(std::string(c.shape.reason) + ", window " + std::to_string(w) +
                   (graphs_off ? ", graphs off" : ", graphs on"));
      tavik::gpu_throttle_config().window_bits = w;
      // The width is marked forced only when w is nonzero, so w = 0 leaves the window to the
      // engine.
      tavik::gpu_throttle_config().window_bits_forced = w != 0;
      const CheckOutcome outcome = tavik::test::run_check_in_process(c.shape, c.witness);
      // An empty error is required before any field is read; on failure the whole captured output
      // is printed to show where the run stopped.
      ASSERT_EQ(outcome.error, "") << outcome.out;
      // Only the line tagged tavik-check is parsed, as key to value fields.
      auto fields = tavik::test::line_fields(outcome.out, "tavik-check");
      EXPECT_EQ(fields["result"], expected.prp ? "PRP" : "COMPOSITE");
      EXPECT_EQ(fields["checksum"], expected.checksum);
      // Zero host subtractions means the residue read back from the device needed no canonical
      // correction on the host.
      EXPECT_EQ(fields["host_canonical_subtractions"], "0");
      // raw_one is expected to be yes exactly when the reference verdict is PRP.
      EXPECT_EQ(fields["raw_one"], expected.prp ? "yes" : "no");
      // The reported width is checked only when it was forced; for w = 0 the engine may report any
      // width it picked.
      if (w != 0) {
        EXPECT_EQ(fields["window_bits"], std::to_string(w));
      }
    }
  }
}

// Instances are named case0, case1 and so on by index, because the reason strings contain spaces
// that gtest does not accept in names.
INSTANTIATE_TEST_SUITE_P(Numbers, FermatCheck, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
