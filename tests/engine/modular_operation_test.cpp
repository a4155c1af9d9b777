// multiply_and_reduce against big-integer arithmetic, over shapes that select
// every division strategy and both fold paths.
#include <cuda_runtime_api.h>
#include <gtest/gtest.h>

#include <string>

#include "cpu_device/control.h"
#include "tests/engine/engine_harness.h"
#include "tests/support/seeded_rng.h"

namespace {

using tavik::DivisionStrategy;
using tavik::RunKind;
using tavik::test::cpp_int;
using tavik::test::NumberShape;
using tavik::test::OperandRun;
using tavik::test::read_canonical_result;

// A shape, the division strategy it must select, and whether the planner picks the compact fold
// path.
struct OperationCase {
  NumberShape shape;
  DivisionStrategy strategy;
  bool compact;  // the planner's choice; the full path is always run as well
};

constexpr auto kMultiple = DivisionStrategy::radix_multiple;
constexpr auto kSum = DivisionStrategy::sum;
constexpr auto kWeighted = DivisionStrategy::weighted;
constexpr auto kAffine = DivisionStrategy::affine;

// The rows cover all four strategies, both signs of c, a one-limb number, a radix below 256 and
// the largest fold divisor.
const OperationCase kCases[] = {
    {{4, 10, 2560, +1, "self-test shape: R = 10^6, F = 40000"}, kMultiple, true},
    {{4, 10, 2560, -1, "the same with c = -1"}, kMultiple, true},
    {{65535, 65536, 300, +1, "R mod F = 1 with F = R - 1"}, kSum, true},
    {{3, 65536, 100, -1, "R = 65536, F = 3"}, kSum, true},
    {{7, 10, 5000, +1, "F = 7 coprime to R, tile transform"}, kWeighted, true},
    {{12, 2, 20000, -1, "G = 4, F2 = 3"}, kWeighted, true},
    {{5, 3, 1000, +1, "R = 3^16, F = 5 * 3^8"}, kWeighted, true},
    {{4294967291u, 100000, 7, -1, "F above R with s = 1: full path"}, kWeighted, false},
    {{64, 10, 5000, +1, "F2 = 2 shares a factor with R"}, kAffine, true},
    {{128128, 100000, 7, +1, "affine and F above R: full path"}, kAffine, false},
    {{1, 998244353, 1, -1, "the largest radix, one limb"}, kMultiple, true},
    {{1, 10, 16, -1, "R = 10^8, F = 1"}, kMultiple, true},
    {{3, 2, 5, +1, "R = 32: a radix below 256"}, kWeighted, true},
    {{2, 3, 2, +1, "R = 9, F = 2"}, kSum, true},
    {{4294967295u, 10, 4000, +1, "the largest fold divisor"}, kWeighted, true},
};

class ModularOperation : public ::testing::TestWithParam<OperationCase> {
 protected:
  void SetUp() override { cpu_device::reset_for_test(); }
  void TearDown() override {
    cpu_device::reset_for_test();
    // Once the device is reset, no buffer may still be counted as live after a case.
    EXPECT_EQ(cpu_device::live_buffer_count(), 0u);
  }
};

// Draws 64-bit words until the value has at least msb(bound) + 64 bits, then reduces it modulo
// bound. For a bound with msb 100, the loop runs at bits 0, 64 and 128, giving 192 random bits.
// The 64 extra bits keep the bias of the reduction small.
cpp_int random_below(tavik::test::SeededRng& rng, const cpp_int& bound) {
  cpp_int value = 0;
  for (unsigned bits = 0; bits < msb(bound) + 64; bits += 64) value = (value << 64) + rng.next();
  return value % bound;
}

TEST_P(ModularOperation, SquaresMultipliesAndChainsMatchBigIntegers) {
  const OperationCase& c = GetParam();
  SCOPED_TRACE(c.shape.reason);
  const cpp_int n = tavik::test::number_value(c.shape);
  tavik::RepresentationPlan plan =
      tavik::plan_representation(c.shape.k, c.shape.b, c.shape.n, c.shape.c);
  ASSERT_EQ(plan.compact_condition, c.compact);
  // The seed comes from the shape, so each case is reproducible and the cases draw different
  // operands.
  tavik::test::SeededRng rng(c.shape.n * 131 + c.shape.k);

  // The compact path runs only where the planner allows it. The full path is always forced
  // afterwards by clearing the flag.
  for (bool compact : {true, false}) {
    if (compact && !plan.compact_condition) continue;
    SCOPED_TRACE(compact ? "compact fold path" : "full fold path");
    plan.compact_condition = compact;
    const cpp_int x = random_below(rng, n);
    const cpp_int y = random_below(rng, n);
    {
      // With two null operand pointers, each call squares the residue in place, starting from x.
      OperandRun square(plan, RunKind::bench_square, x, y);
      EXPECT_EQ(square.run.division.strategy, c.strategy);
      square.run.multiply_and_reduce(nullptr, nullptr);
      EXPECT_EQ(read_canonical_result(square.run), x * x % n) << "x^2";
      // Three more squarings take x^2 to x^4, x^8 and then x^16 = x^(2^4).
      for (int i = 0; i < 3; ++i) square.run.multiply_and_reduce(nullptr, nullptr);
      EXPECT_EQ(read_canonical_result(square.run), powm(x, 16, n)) << "x^(2^4)";
    }
    {
      OperandRun multiply(plan, RunKind::bench_mul, x, y);
      // Passing the run's mul0 and mul1 buffers makes each call multiply the residue by y, as the
      // expected x*y and x*y*y show.
      const uint32_t* m0 = multiply.run.buffers.mul0;
      const uint32_t* m1 = multiply.run.buffers.mul1;
      multiply.run.multiply_and_reduce(m0, m1);
      EXPECT_EQ(read_canonical_result(multiply.run), x * y % n) << "x*y";
      multiply.run.multiply_and_reduce(m0, m1);
      EXPECT_EQ(read_canonical_result(multiply.run), x * y * y % n) << "x*y*y";
    }
    {
      // The hardest operands: N - 1 squared and times N - 1 is 1.
      OperandRun extremes(plan, RunKind::bench_mul, n - 1, n - 1);
      // (N - 1)^2 = N^2 - 2N + 1, which is congruent to 1 mod N. The operands have the largest
      // possible digits.
      extremes.run.multiply_and_reduce(extremes.run.buffers.mul0, extremes.run.buffers.mul1);
      EXPECT_EQ(read_canonical_result(extremes.run), 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ModularOperation, ::testing::ValuesIn(kCases));

// Longer transforms: one squaring each, at 2^15 and 2^16 points.
TEST(ModularOperationLong, LongTransformsSquareExactly) {
  // Two large shapes, each checked with a single squaring to keep the run short.
  const NumberShape shapes[] = {
      {3, 2, 240000, -1, "2^15 points, sum strategy"},
      {1, 2, 500000, +1, "2^16 points, F = 1"},
  };
  for (const NumberShape& shape : shapes) {
    SCOPED_TRACE(shape.reason);
    const cpp_int n = tavik::test::number_value(shape);
    const tavik::RepresentationPlan plan =
        tavik::plan_representation(shape.k, shape.b, shape.n, shape.c);
    // Seeded by n, so each shape gets its own reproducible operand.
    tavik::test::SeededRng rng(shape.n);
    const cpp_int x = random_below(rng, n);
    OperandRun square(plan, RunKind::bench_square, x, x);
    square.run.multiply_and_reduce(nullptr, nullptr);
    EXPECT_EQ(read_canonical_result(square.run), x * x % n);
  }
}

// The operation only enqueues: captured into a graph (which refuses
// allocation, copies and synchronisation) it replays to the same results.
TEST(ModularOperationCapture, CapturedOperationsReplayExactly) {
  cpu_device::reset_for_test();
  const NumberShape shape{7, 10, 5000, +1, "weighted strategy, tile transform"};
  const cpp_int n = tavik::test::number_value(shape);
  for (bool compact : {true, false}) {
    tavik::RepresentationPlan plan = tavik::plan_representation(shape.k, shape.b, shape.n, shape.c);
    plan.compact_condition = compact;
    const cpp_int x = 123456789;
    OperandRun square(plan, RunKind::bench_square, x, x);
    // Everything enqueued on this stream from here to EndCapture is recorded, not run.
    ASSERT_EQ(cudaStreamBeginCapture(cudaStreamPerThread, cudaStreamCaptureModeThreadLocal),
              cudaSuccess);
    square.run.multiply_and_reduce(nullptr, nullptr);
    // Two squarings are recorded, so one launch of the graph takes the residue from x to x^4.
    square.run.multiply_and_reduce(nullptr, nullptr);
    cudaGraph_t graph = nullptr;
    ASSERT_EQ(cudaStreamEndCapture(cudaStreamPerThread, &graph), cudaSuccess);
    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
    // The run takes ownership of the graph and its executable form and destroys them on release.
    // The counts checked at the end rely on this.
    square.run.check_graphs.push_back(graph);
    square.run.check_graph_execs.push_back(exec);
    ASSERT_EQ(cudaGraphLaunch(exec, cudaStreamPerThread), cudaSuccess);
    // The residue carries over between launches: the first gives x^4, the second x^16.
    EXPECT_EQ(read_canonical_result(square.run), powm(x, 4, n));
    ASSERT_EQ(cudaGraphLaunch(exec, cudaStreamPerThread), cudaSuccess);
    EXPECT_EQ(read_canonical_result(square.run), powm(x, 16, n));
  }
  EXPECT_EQ(cpu_device::live_graph_count(), 0u) << "released with the run";
  EXPECT_EQ(cpu_device::live_graph_exec_count(), 0u);
}

}  // namespace
