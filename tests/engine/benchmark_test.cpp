// The benchmark mode: its line, its validation and stage checks, and the
// release of every GPU resource on every way out.
#include <cuda_runtime_api.h>
#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cpu_device/control.h"
#include "engine/benchmark.h"
#include "engine/run_bench_tavik_full.h"
#include "tests/engine/engine_harness.h"
#include "tests/support/run_program.h"

namespace {

using tavik::test::run_program;

// Runs the engine in process; returns its standard output or the message it threw.
struct EngineOutcome {
  std::string out;
  std::string error;
};

// Redirects std::cout into a buffer while the engine runs. The try/catch sits between the redirect
// and the restore, so output is restored even when the engine throws a std::exception.
EngineOutcome run_engine(uint64_t k, uint64_t b, uint64_t n, int c, int iterations, bool mul) {
  std::ostringstream captured;
  std::streambuf* saved = std::cout.rdbuf(captured.rdbuf());
  EngineOutcome outcome;
  try {
    tavik::run_bench_tavik_full(k, b, n, c, iterations, mul, false, 2);
  } catch (const std::exception& error) {
    outcome.error = error.what();
  }
  std::cout.rdbuf(saved);
  outcome.out = captured.str();
  return outcome;
}

class Benchmark : public ::testing::Test {
 protected:
  void SetUp() override { cpu_device::reset_for_test(); }
  void TearDown() override {
    cpu_device::reset_for_test();
    EXPECT_EQ(cpu_device::live_buffer_count(), 0u);
    EXPECT_EQ(cpu_device::live_event_count(), 0u);
  }
};

// The regex fixes every plan field for k=4, b=10, n=2560 and accepts any digits for the timings,
// with exactly six decimals for ms per square and three for projected seconds. regex_match must
// cover the whole output, so the run may print only this one line.
TEST_F(Benchmark, LineCarriesThePlanAndTheMeasuredTime) {
  const EngineOutcome square = run_engine(4, 10, 2560, +1, 5, false);
  ASSERT_EQ(square.error, "");
  const std::regex line(
      "tavik-full-bench: operation=square, k=4, b=10, n=2560, c=1, g=6, radix=1000000, "
      "fold_divisor=40000, radix_policy=ntt-tier-upgrade, carry=exact-segment-8, "
      "active_limbs=427, ntt_length=1024, ntt_blocks=64, iterations=5, "
      "div_scan=none-radix-multiple, total_ms_per_square=[0-9]+\\.[0-9]{6}, "
      "projected_seconds=[0-9]+\\.[0-9]{3}, validation=PASS\n");
  EXPECT_TRUE(std::regex_match(square.out, line)) << square.out;

  const EngineOutcome mul = run_engine(4, 10, 2560, -1, 5, true);
  ASSERT_EQ(mul.error, "");
  EXPECT_NE(mul.out.find("operation=mul-cached, k=4, b=10, n=2560, c=-1,"), std::string::npos);
  EXPECT_NE(mul.out.find("validation=PASS"), std::string::npos) << mul.out;
}

// Each label is searched together with its trailing comma, so one label that is a prefix of
// another cannot match by accident. Every row must also validate.
TEST_F(Benchmark, DivScanLabelFollowsRadixModFold) {
  struct Row {
    uint64_t k, b, n;
    const char* label;
    const char* reason;
  } rows[] = {
      {1, 10, 16, "none-radix-multiple", "F = 1"},
      {3, 65536, 100, "sum", "R mod F = 1"},
      {7, 10, 500, "affine", "the weighted strategy is labelled affine too"},
      {64, 10, 500, "affine", "the affine strategy"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    const EngineOutcome outcome = run_engine(row.k, row.b, row.n, +1, 2, false);
    ASSERT_EQ(outcome.error, "");
    EXPECT_NE(outcome.out.find(std::string("div_scan=") + row.label + ","), std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find("validation=PASS"), std::string::npos);
  }
}

TEST_F(Benchmark, UnvalidatedRunsWarmUpTwiceAndSayNotRequested) {
  cpu_device::set_launch_trace(true);
  const EngineOutcome outcome = run_engine(4, 10, 2560, +1, 1001, false);
  ASSERT_EQ(outcome.error, "");
  EXPECT_NE(outcome.out.find("iterations=1001,"), std::string::npos);
  EXPECT_NE(outcome.out.find("validation=not-requested"), std::string::npos);
  size_t emits = 0;
  // The trace records compact_dual_emit_kernel once per operation, so 1001 timed operations plus
  // the warm-ups give 1003.
  for (const auto& launch : cpu_device::launch_trace()) {
    emits += launch.kernel == "compact_dual_emit_kernel";
  }
  EXPECT_EQ(emits, 1003u) << "two warm-ups before the timed operations";
}

// One iteration with the multiplier turns on the stage checks. crt2_raw_kernel must appear exactly
// once in the launch trace.
TEST_F(Benchmark, OneIterationRunsTheStageChecksAndTheyPass) {
  cpu_device::set_launch_trace(true);
  const EngineOutcome outcome = run_engine(7, 10, 500, -1, 1, true);
  ASSERT_EQ(outcome.error, "");
  EXPECT_NE(outcome.out.find("validation=PASS"), std::string::npos);
  size_t raw_crt = 0;
  for (const auto& launch : cpu_device::launch_trace())
    raw_crt += launch.kernel == "crt2_raw_kernel";
  EXPECT_EQ(raw_crt, 1u);
}

TEST_F(Benchmark, StageChecksNameTheStageThatWentWrong) {
  enum class Target { raw_crt, product_digits, quotient };
  struct Corruption {
    const char* after_kernel;
    Target target;
    const char* message;
  } cases[] = {
      {"crt2_raw_kernel", Target::raw_crt, "debug stage mismatch: NTT/CRT"},
      {"unsigned_segment_apply_kernel", Target::product_digits,
       "debug stage mismatch: unsigned carry"},
      {"emit_weighted_div_sum_kernel", Target::quotient,
       "debug stage mismatch: fixed-divisor scan"},
  };
  // Every case uses the plan for k=7, b=10, n=500, c=+1.
  const tavik::RepresentationPlan plan = tavik::plan_representation(7, 10, 500, +1);
  for (const Corruption& c : cases) {
    SCOPED_TRACE(c.message);
    tavik::test::OperandRun square(plan, tavik::RunKind::bench_square, 987654321, 0);
    square.run.debug_stage_checks = true;
    const tavik::DeviceBuffers& buffers = square.run.buffers;
    // Right after the named kernel launches, the hook adds 1 to the first 64-bit word of that
    // stage's output. This makes the check after that stage fail with the message naming it.
    cpu_device::set_after_launch_hook([&](const std::string& kernel, const auto&) {
      if (kernel != c.after_kernel) return;
      void* target = c.target == Target::raw_crt ? static_cast<void*>(buffers.coeff)
                     : c.target == Target::product_digits
                         ? static_cast<void*>(buffers.product_digits)
                         : static_cast<void*>(buffers.quotient);
      int64_t word = 0;
      cudaMemcpy(&word, target, sizeof word, cudaMemcpyDeviceToHost);
      word += 1;
      cudaMemcpy(target, &word, sizeof word, cudaMemcpyHostToDevice);
    });
    try {
      square.run.multiply_and_reduce(nullptr, nullptr);
      // Reaching this line means multiply_and_reduce returned normally. ADD_FAILURE records that
      // without leaving the loop.
      ADD_FAILURE() << "the corruption went unnoticed";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    // The hook is cleared after each case so it does not fire during later runs.
    cpu_device::set_after_launch_hook(nullptr);
  }
}

// Every allocation, in its order, fails in turn; each failure names its
// label and leaves nothing allocated.
TEST_F(Benchmark, EveryFailedAllocationIsReportedAndReleased) {
  // labels lists the allocations in the exact order the engine requests them, so the i-th injected
  // cudaMalloc failure must report labels[i].
  struct Shape {
    uint64_t k, b, n;
    int c;
    bool mul;
    std::vector<std::string> labels;
    const char* reason;
  };
  const std::vector<std::string> head = {
      "full malloc r0",      "full malloc r1",    "full malloc fwd0",  "full malloc fwd1",
      "full malloc inv0",    "full malloc inv1",  "full malloc coeff", "full malloc digits",
      "full malloc modulus", "full malloc folded"};
  const std::vector<std::string> compact = {"compact malloc subtracted", "compact malloc maps",
                                            "compact malloc prefix", "compact malloc scan"};
  const std::vector<std::string> carries = {"full malloc quotient",
                                            "full malloc remainder",
                                            "full malloc unsigned carry maps",
                                            "full malloc unsigned carry prefix",
                                            "full malloc unsigned carry scan temp",
                                            "full malloc signed carry maps",
                                            "full malloc signed carry prefix",
                                            "full malloc signed carry scan temp"};
  const std::vector<std::string> borrow = {"full malloc borrow maps", "full malloc borrow prefix",
                                           "full malloc borrow scan temp"};
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // mul_head swaps head's first two labels for r0, r1, mul0 and mul1. mul_rest then resumes at
  // head[2], which is "full malloc fwd0".
  const std::vector<std::string> mul_head = {"full malloc r0", "full malloc r1", "full malloc mul0",
                                             "full malloc mul1"};
  const std::vector<std::string> mul_rest(head.begin() + 2, head.end());
  // The shapes differ in their division buffers: the radix-multiple shape has none, the sum shape
  // has div sum buffers, the weighted shape has powers and inverse plus div sum buffers, and the
  // affine shape has div maps. Only the first two shapes include the compact group.
  const Shape shapes[] = {
      {4, 10, 2560, +1, false, join({head, compact, carries, borrow}),
       "radix multiple, compact: no division buffers"},
      {3, 65536, 100, -1, true,
       join({mul_head,
             mul_rest,
             compact,
             carries,
             {"full malloc div sum values", "full malloc div sum prefix",
              "full malloc div sum temp"},
             borrow}),
       "sum strategy with a multiplier"},
      {4294967291u, 100000, 7, -1, false,
       join({head,
             carries,
             {"weighted malloc powers", "weighted malloc inverse", "full malloc div sum values",
              "full malloc div sum prefix", "full malloc div sum temp"},
             borrow}),
       "weighted strategy on the full fold path"},
      {128128, 100000, 7, +1, false,
       join({head,
             carries,
             {"full malloc div maps", "full malloc div prefix", "full malloc div scan temp"},
             borrow}),
       "affine strategy on the full fold path"},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.reason);
    for (size_t i = 0; i < shape.labels.size(); ++i) {
      // The device is reset before each injection so call counts and live buffers start from zero.
      // The fault goes at i + 1 because the count starts at 1.
      cpu_device::reset_for_test();
      cpu_device::inject_fault("cudaMalloc", i + 1, cudaErrorMemoryAllocation);
      const EngineOutcome outcome = run_engine(shape.k, shape.b, shape.n, shape.c, 2, shape.mul);
      EXPECT_EQ(outcome.error, shape.labels[i] + ": out of memory");
      EXPECT_EQ(cpu_device::live_buffer_count(), 0u) << shape.labels[i];
    }
    cpu_device::reset_for_test();
    // The run without faults must call cudaMalloc exactly labels.size() times, so the list cannot
    // skip an allocation.
    const EngineOutcome whole = run_engine(shape.k, shape.b, shape.n, shape.c, 2, shape.mul);
    EXPECT_EQ(whole.error, "");
    EXPECT_EQ(cpu_device::call_count("cudaMalloc"), shape.labels.size()) << "no other allocation";
  }
}

// Each fault hits one call after allocation, in the k=4, b=10, n=2560 square run. The message must
// name the failing step, nothing may reach stdout, and no buffer or event may remain. For example,
// the 7th cudaMemcpy is the modulus copy and the 8th is the validation copy.
TEST_F(Benchmark, FailuresAfterSetUpReleaseEverything) {
  struct Fault {
    const char* function;
    uint64_t nth;
    const char* message;
  } faults[] = {
      {"cudaMemcpy", 1, "full copy r0: invalid argument"},
      {"cudaMemcpy", 7, "full copy modulus: invalid argument"},
      {"cudaStreamSynchronize", 1, "full warmup synchronize: invalid argument"},
      {"cudaEventCreate", 2, "full create stop: invalid argument"},
      {"cudaEventRecord", 1, "full record start: invalid argument"},
      {"cudaEventSynchronize", 1, "full stop synchronize: invalid argument"},
      {"cudaEventElapsedTime", 1, "full elapsed: invalid argument"},
      {"cudaMemcpy", 8, "full validation copy: invalid argument"},
      {"cudaGetLastError", 1, "ntt_stage4_2_dif_mont launch: invalid argument"},
      {"cub::DeviceScan::InclusiveScan", 1, "compact query scan: invalid argument"},
      {"cub::DeviceScan::InclusiveScan", 5, "full unsigned carry scan: invalid argument"},
      {"cub::DeviceScan::InclusiveScan", 6, "compact signed carry scan: invalid argument"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.message);
    cpu_device::reset_for_test();
    cpu_device::inject_fault(fault.function, fault.nth, cudaErrorInvalidValue);
    const EngineOutcome outcome = run_engine(4, 10, 2560, +1, 5, false);
    EXPECT_EQ(outcome.error, fault.message);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(cpu_device::live_buffer_count(), 0u);
    EXPECT_EQ(cpu_device::live_event_count(), 0u);
  }
}

// Operands depend only on the shape, and c is part of the seed. Each operand has 427 digits,
// matching active_limbs in the plan line, and its top digit is zero.
TEST(BenchmarkOperands, SameShapeSameOperandsAndOnlyLowDigits) {
  const tavik::RepresentationPlan plan = tavik::plan_representation(4, 10, 2560, +1);
  const auto first = tavik::make_benchmark_operands(4, 10, 2560, +1, plan);
  const auto again = tavik::make_benchmark_operands(4, 10, 2560, +1, plan);
  const auto other_sign = tavik::make_benchmark_operands(4, 10, 2560, -1, plan);
  EXPECT_EQ(first.a, again.a);
  EXPECT_EQ(first.b, again.b);
  EXPECT_NE(first.a, other_sign.a) << "c enters the seed";
  EXPECT_NE(first.a, first.b);
  ASSERT_EQ(first.a.size(), 427u);
  EXPECT_EQ(first.a[426], 0) << "digits from low up are zero";
  // The first draw of the generator, by hand: seed 4 ^ 10 ^ 2 ^ 2560 ^ "FULL_TAV".
  uint64_t x = 4 ^ 10 ^ 2 ^ 2560 ^ 0x46554C4C5F544156ull;
  // Applies one xorshift step (shifts 7, 9, 8) to the seed, and the result modulo the radix
  // 1000000 must equal the first digit.
  x ^= x << 7;
  x ^= x >> 9;
  x ^= x << 8;
  EXPECT_EQ(first.a[0], static_cast<int64_t>(x % 1000000));
}

TEST(BenchmarkProgram, SelfTestBenchmarksValidateEndToEnd) {
  // run_program runs the whole program. Both the square run with c=1 and the mul run with c=-1
  // must exit with status 0 and report validation=PASS.
  const auto square = run_program({"--bench-square", "4", "10", "2560", "1", "5"});
  EXPECT_EQ(square.exit_status, 0) << square.err;
  EXPECT_EQ(square.err, "");
  EXPECT_NE(square.out.find("validation=PASS"), std::string::npos) << square.out;
  const auto mul = run_program({"--bench-mul", "4", "10", "2560", "-1", "5"});
  EXPECT_EQ(mul.exit_status, 0) << mul.err;
  EXPECT_NE(mul.out.find("operation=mul-cached"), std::string::npos) << mul.out;
  EXPECT_NE(mul.out.find("validation=PASS"), std::string::npos) << mul.out;
}

TEST(BenchmarkProgram, WithoutADeviceTheFirstAllocationFails) {
  // With CPU_DEVICE_ABSENT set to 1, the first allocation, r0, fails with the no-device message,
  // and the program exits with status 1.
  const auto result =
      run_program({"--bench-square", "4", "10", "2560", "1", "5"}, {{"CPU_DEVICE_ABSENT", "1"}});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "error: full malloc r0: no CUDA-capable device is detected\n");
}

TEST(BenchmarkProgram, ArgumentErrorsComeBeforeAnyDeviceWork) {
  // Iterations are 0 and the device is absent, yet the argument message is the one reported, so
  // arguments are checked before the first allocation.
  const auto result =
      run_program({"--bench-square", "4", "10", "2560", "1", "0"}, {{"CPU_DEVICE_ABSENT", "1"}});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "error: iterations must be in 1..10000\n");
}

}  // namespace
