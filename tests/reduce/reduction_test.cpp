// The whole reduction of products x * y, x, y < N = F R^m + c, in the
// engine's order (CRT and carry, division, fold) against cpp_int, for both
// fold paths and the division strategies.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cpu_device/control.h"
#include "tests/reduce/reduction_harness.h"
#include "tests/support/seeded_rng.h"

namespace tavik {
namespace {

using test::cpp_int;
using test::DivisionStrategy;
using test::FoldPath;
using test::ReductionHarness;
using test::ReductionShape;
using test::SeededRng;

// One row of the shape grid: radix R, fold divisor F, low exponent m and sign c of N = F R^m + c,
// with a reason that is printed in the failure trace.
struct ShapeCase {
  uint64_t radix;
  uint64_t fold_divisor;
  int low;
  int c;
  const char* reason;
};

// Each row becomes a ReductionShape through make_reduction_shape. The reason names the strategy or
// fold path that row is meant to reach. The grid test runs every row on the full path, and also on
// the compact path when the shape reports compact.
const ShapeCase kShapes[] = {
    {10000, 1, 16, +1, "F = 1, radix multiple, compact"},
    {10000, 1, 16, -1, "N = R^m - 1: all digits R - 1"},
    {10000, 3, 20, +1, "sum strategy"},
    {10000, 9999, 13, -1, "sum strategy, F = R - 1"},
    {10000, 7, 30, +1, "weighted, G = 1"},
    {10000, 48, 9, -1, "weighted, G = 16"},
    {10000, 4294967295, 15, +1, "largest F, s = 1: full path"},
    {10000, 4294967295, 12, -1, "largest F, s = 4: compact"},
    {10000, 20000, 7, +1, "affine, s = 1, F > R: full path"},
    {10000, 10000, 7, -1, "compact edge s = 1, F = R"},
    {10000, 10001, 7, +1, "just past the compact edge s = 1: full path"},
    {10000, 100000000, 13, +1, "compact edge s = 3, F = R^2"},
    {10000, 100000001, 13, -1, "just past the compact edge s = 3"},
    {65536, 2147483648, 11, -1, "affine, compact"},
    {65536, 5242880, 15, +1, "affine, full path"},
    {65536, 3, 40, -1, "sum strategy, power-of-two radix"},
    {317, 2147483659, 23, +1, "prime radix, F just above 2^31, full path"},
    {317, 2147483659, 18, -1, "prime radix, F just above 2^31, compact"},
    {1000000, 40000, 426, +1, "the self-test benchmark's plan (4 10^2560 + 1)"},
    {1000000, 40000, 426, -1, "the same with c = -1"},
    {536870912, 2, 2, +1, "2^29 at the CRT bound: A = 3"},
    {708086224, 5, 1, +1, "largest radix with A = 2 under the CRT bound"},
    {998244353, 1, 1, -1, "largest radix: A = 1, ntt_length 2"},
    {32, 1, 1, -1, "1 2^5 - 1"},
    {100, 3, 1, +1, "3 10^2 + 1"},
    {9, 2, 1, +1, "2 3^2 + 1"},
    {81, 4, 1, +1, "4 3^4 + 1"},
    {255, 4294967295, 1, -1, "largest radix below 256, largest F"},
    {5, 4294967291, 1, +1, "radix 5, largest prime F"},
    {2, 32641, 1, +1, "radix 2 at the largest exact F"},
    {2, 64, 1, +1, "radix 2 at the compact edge s = 7: F = R^6"},
    {2, 64, 1, -1, "the same with c = -1"},
    {2, 65, 1, -1, "radix 2 just past the compact edge: full path"},
    {7, 117649, 1, +1, "radix 7, F = R^6, compact"},
    {2, 2, 7, +1, "radix 2, s = 1, F = R: compact"},
    {10, 4294967295, 5, -1, "k = 2^32 - 1, b = 10, n = 5"},
};

// The strategy the engine picks, and the affine strategy, which always applies.
std::vector<DivisionStrategy> strategies_for(const ReductionShape& shape) {
  // The engine's own choice comes first, so s[0] is always the selected strategy. Affine is added
  // only when it differs, so no strategy runs twice and a shape whose choice is affine gets one
  // entry.
  std::vector<DivisionStrategy> s = {test::selected_strategy(shape.radix, shape.fold_divisor)};
  if (s[0] != DivisionStrategy::kAffine) s.push_back(DivisionStrategy::kAffine);
  return s;
}

// Checks each stage in the engine's order: product digits, quotient, remainder, folded digits,
// then both residue vectors. A mismatch at an early stage therefore appears first in the failure
// output. The compact words are checked last.
void expect_reduction(const ReductionShape& shape, const test::ReductionOutput& got,
                      const test::ExpectedReduction& want) {
  const int a = shape.active_limbs;
  EXPECT_EQ(got.product_digits, want.product_digits) << "exact product digits";
  EXPECT_EQ(got.quotient, want.quotient) << "quotient";
  EXPECT_EQ(got.remainder, want.remainder) << "remainder";
  // folded[0 .. A] canonical with guard 0; the rest of folded is 0 as well.
  EXPECT_EQ(got.folded, want.folded) << "folded digits";
  EXPECT_EQ(got.residue0, want.residue0) << "residues mod p0";
  EXPECT_EQ(got.residue1, want.residue1) << "residues mod p1";
  // Every compact carry word must fit in 12 bits, and every code read back by compact_code for h
  // in {0, 1} and k in {0, 1, 2} must be 0, 1 or 2. ASSERT leaves expect_reduction at the first
  // bad word.
  for (CompactCarryWord w : got.compact_words) {
    ASSERT_EQ(w >> 12, 0u);
    for (int h = 0; h < 2; ++h) {
      for (uint32_t k = 0; k < 3; ++k) ASSERT_LE(compact_code(w, h, k), 2u);
    }
  }
  (void)a;
}

// The fixed seed makes hard_operands give the same operands on every run, so a failure can be
// reproduced from its trace.
TEST(Reduction, BothFoldPathsMatchCppIntOverTheShapeGrid) {
  SeededRng rng(0x2ed0ce);
  for (const ShapeCase& c : kShapes) {
    SCOPED_TRACE(testing::Message() << c.reason << ": R = " << c.radix << ", F = " << c.fold_divisor
                                    << ", m = " << c.low << ", c = " << c.c);
    const ReductionShape shape = test::make_reduction_shape(c.radix, c.fold_divisor, c.low, c.c);
    // A shape with no active limbs would leave nothing to reduce, so the row is rejected before
    // any harness is built.
    ASSERT_GT(shape.active_limbs, 0);
    ReductionHarness harness(shape);
    const std::vector<cpp_int> operands = test::hard_operands(shape, rng, 2);
    std::vector<FoldPath> paths = {FoldPath::kFull};
    // The full path is always tried. The compact path is tried only where the shape allows it,
    // because outside that condition it gives wrong results by design (see
    // CompactPathIsWrongOutsideItsCondition).
    if (shape.compact) paths.push_back(FoldPath::kCompact);
    for (size_t i = 0; i < operands.size(); ++i) {
      // Each operand once squared and once against another operand.
      const cpp_int& x = operands[i];
      // Partner index (7i + 3) mod size. For example, with 5 operands: i = 0 pairs with 3, i = 1
      // with 0, i = 2 with 2 (a second squaring).
      const cpp_int& y = operands[(i * 7 + 3) % operands.size()];
      for (const cpp_int* other : {&x, &y}) {
        // The cpp_int reference depends only on the shape and the operands, so it is computed once
        // and reused for every strategy and path.
        const test::ExpectedReduction want = test::expected_reduction(shape, x, *other);
        for (DivisionStrategy strategy : strategies_for(shape)) {
          for (FoldPath path : paths) {
            SCOPED_TRACE(testing::Message()
                         << "x = " << x << ", y = " << *other << ", "
                         << test::strategy_name(strategy) << ", "
                         << (path == FoldPath::kCompact ? "compact" : "full") << " path");
            expect_reduction(shape, harness.reduce(x, *other, strategy, path), want);
            // HasFailure covers the whole test so far. The first failing combination ends the
            // test, which keeps the output to one trace instead of a cascade over later shapes.
            if (HasFailure()) return;
          }
        }
      }
    }
  }
}

// The product is a multiple of N: X = N exactly is subtracted to zero.
TEST(Reduction, FoldedValueEqualToNGivesZero) {
  // One shape on the compact path and one on the full path. In each, the operands multiply to
  // exactly N, so the reduction must yield zero.
  for (const ShapeCase& c :
       {ShapeCase{10000, 3, 20, +1, "compact"}, ShapeCase{10000, 20000, 7, +1, "full"}}) {
    SCOPED_TRACE(c.reason);
    const ReductionShape shape = test::make_reduction_shape(c.radix, c.fold_divisor, c.low, c.c);
    ReductionHarness harness(shape);
    // N = 3 R^20 + 1 and 20000 R^7 + 1 are not prime; a factor pair gives x y = N.
    cpp_int p = 2;
    while (shape.modulus % p != 0) ++p;
    const cpp_int q = shape.modulus / p;
    for (FoldPath path : {FoldPath::kFull, FoldPath::kCompact}) {
      if (path == FoldPath::kCompact && !shape.compact) continue;
      const test::ReductionOutput out =
          harness.reduce(p, q, test::selected_strategy(c.radix, c.fold_divisor), path);
      // Both the folded digits and the residues mod p0 must be zero across the whole ntt_length,
      // not only the active limbs.
      EXPECT_EQ(out.folded, std::vector<int64_t>(shape.ntt_length, 0));
      EXPECT_EQ(out.residue0, std::vector<uint32_t>(shape.ntt_length, 0));
    }
  }
}

// Outside the compact condition the codes overflow: the engine must take the
// full path there.
TEST(Reduction, CompactPathIsWrongOutsideItsCondition) {
  // The row "largest F, s = 1: full path" from the grid; the ASSERT confirms the shape is not
  // compact.
  const ReductionShape shape = test::make_reduction_shape(10000, 4294967295, 15, +1);
  ASSERT_FALSE(shape.compact);
  ReductionHarness harness(shape);
  SeededRng rng(0xbad);
  // Counts random products whose folded digits differ when the compact path is forced. Not every
  // product has to overflow, so the test needs only one wrong result out of 8.
  int wrong = 0;
  for (int i = 0; i < 8; ++i) {
    const cpp_int x = test::random_below(shape.modulus, rng);
    const cpp_int y = test::random_below(shape.modulus, rng);
    const test::ReductionOutput out =
        harness.reduce(x, y, DivisionStrategy::kWeighted, FoldPath::kCompact);
    if (out.folded != test::expected_reduction(shape, x, y).folded) ++wrong;
  }
  EXPECT_GT(wrong, 0);
}

// Each result is the next operand, as in the exponentiation: x^(2^k) mod N.
TEST(Reduction, RepeatedSquaringFollowsPowmod) {
  const ReductionShape shape = test::make_reduction_shape(10000, 4294967295, 15, +1);
  ReductionHarness harness(shape);
  // The reference x is updated after each reduce from the same old x. After step k + 1, x =
  // 3^(2^(k+1)) mod N. For example, step 1 reduces 3 * 3 and expects 9.
  cpp_int x = 3;
  for (int k = 0; k < 20; ++k) {
    const test::ReductionOutput out =
        harness.reduce(x, x, DivisionStrategy::kWeighted, FoldPath::kFull);
    x = x * x % shape.modulus;
    // digits_value reads the folded digits as a number in base radix. This checks the value mod N,
    // not the digit-by-digit form.
    ASSERT_EQ(test::digits_value(out.folded, shape.radix), x) << "after " << k + 1;
  }
}

// The launches of one reduction, by the names written at the launch sites,
// each in blocks of 256 threads.
TEST(Reduction, LaunchesTheKernelsOfEachStepInOrder) {
  // Each case fixes a strategy and path and lists the exact kernel sequence expected for one
  // reduce call.
  struct Case {
    uint64_t radix, fold_divisor;
    int low, c;
    DivisionStrategy strategy;
    FoldPath path;
    std::vector<std::string> kernels;
  } cases[] = {
      {10000,
       20000,
       7,
       +1,
       DivisionStrategy::kAffine,
       FoldPath::kFull,
       {"crt2_unsigned_segment_prepare_kernel", "unsigned_segment_apply_kernel",
        "make_div_affine_maps_kernel", "emit_div_from_prefix_kernel",
        "folded_signed_segment_prepare_kernel", "signed_segment_apply_kernel",
        "make_borrow_maps_kernel", "emit_conditional_subtract_and_rns2_mont_kernel"}},
      {10000,
       3,
       20,
       -1,
       DivisionStrategy::kSum,
       FoldPath::kCompact,
       {"crt2_unsigned_segment_prepare_kernel", "unsigned_segment_apply_kernel",
        "make_div_sum_values_kernel", "emit_div_from_sum_prefix_kernel",
        "compact_dual_prepare_kernel", "compact_dual_emit_kernel"}},
      {10000,
       48,
       9,
       -1,
       DivisionStrategy::kWeighted,
       FoldPath::kCompact,
       {"crt2_unsigned_segment_prepare_kernel", "unsigned_segment_apply_kernel",
        "make_weighted_div_sum_kernel", "emit_weighted_div_sum_kernel",
        "compact_dual_prepare_kernel", "compact_dual_emit_kernel"}},
      {10000,
       16,
       9,
       +1,
       DivisionStrategy::kRadixMultiple,
       FoldPath::kCompact,
       {"crt2_unsigned_segment_prepare_kernel", "unsigned_segment_apply_kernel",
        "emit_div_radix_multiple_kernel", "compact_dual_prepare_kernel",
        "compact_dual_emit_kernel"}},
  };
  for (const Case& c : cases) {
    const ReductionShape shape = test::make_reduction_shape(c.radix, c.fold_divisor, c.low, c.c);
    ReductionHarness harness(shape);
    // Tracing is switched on and the trace cleared before the reduce, then switched off after it.
    // Only that call's launches are recorded, and nothing from building the harness.
    cpu_device::set_launch_trace(true);
    cpu_device::clear_launch_trace();
    // N - 1 squared is the largest product below N^2.
    harness.reduce(shape.modulus - 1, shape.modulus - 1, c.strategy, c.path);
    cpu_device::set_launch_trace(false);
    std::vector<std::string> names;
    for (const cpu_device::LaunchRecord& r : cpu_device::launch_trace()) {
      names.push_back(r.kernel);
      // Every launch, on any step, must use 256 threads per block.
      EXPECT_EQ(r.block.x, 256u) << r.kernel;
    }
    EXPECT_EQ(names, c.kernels);
  }
}

// Only enqueued work: the sequence captured into a graph gives the same result.
TEST(Reduction, CapturedIntoAGraphGivesTheSameResult) {
  SeededRng rng(0x96a9);
  for (const ShapeCase& c : {ShapeCase{10000, 20000, 7, +1, "full path, affine"},
                             ShapeCase{65536, 3, 40, -1, "compact path, sum"}}) {
    SCOPED_TRACE(c.reason);
    const ReductionShape shape = test::make_reduction_shape(c.radix, c.fold_divisor, c.low, c.c);
    ReductionHarness harness(shape);
    const cpp_int x = test::random_below(shape.modulus, rng);
    const cpp_int y = test::random_below(shape.modulus, rng);
    const test::ExpectedReduction want = test::expected_reduction(shape, x, y);
    // The live graph count is taken before the call and compared after it. reduce_in_graph must
    // release every graph it creates, not only give the right digits.
    const size_t graphs = cpu_device::live_graph_count();
    const test::ReductionOutput got =
        harness.reduce_in_graph(x, y, test::selected_strategy(c.radix, c.fold_divisor),
                                shape.compact ? FoldPath::kCompact : FoldPath::kFull);
    EXPECT_EQ(got.folded, want.folded);
    EXPECT_EQ(got.residue0, want.residue0);
    EXPECT_EQ(got.residue1, want.residue1);
    EXPECT_EQ(cpu_device::live_graph_count(), graphs);
  }
}

}  // namespace
}  // namespace tavik
