// The exponent walk's bookkeeping: squares and multiplications, progress and
// prefix-checksum lines, graph summaries, the stop flag, the runtime calls
// between due points, and the failures of a test with their messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/stop_flag.h"
#include "cpu_device/control.h"
#include "engine/exponent_walk.h"
#include "engine/representation_plan.h"
#include "tests/engine/check_harness.h"
#include "tests/support/scoped_settings.h"

namespace {

using tavik::test::CheckOutcome;
using tavik::test::cpp_int;
using tavik::test::line_fields;
using tavik::test::lines_starting_with;
using tavik::test::NumberShape;
using tavik::test::run_check_in_process;

// Each test starts on a reset CPU device. TearDown lowers the stop flag and removes the launch
// hook before resetting the device again, then requires every device resource to have been
// released.
class ExponentWalk : public ::testing::Test {
 protected:
  void SetUp() override { cpu_device::reset_for_test(); }
  void TearDown() override {
    tavik::g_check_stop_requested = 0;
    cpu_device::set_after_launch_hook(nullptr);
    cpu_device::reset_for_test();
    tavik::test::expect_no_live_device_resources();
  }
  // Both fields are set, so the walk uses width w and window-selection reports mode "forced".
  void force_window(int w) {
    tavik::gpu_throttle_config().window_bits = w;
    tavik::gpu_throttle_config().window_bits_forced = true;
  }
  tavik::test::ScopedSettings settings_;
};

// The exponent the walk raises the witness to, N − 1.
cpp_int exponent_of(const NumberShape& shape) { return tavik::test::number_value(shape) - 1; }

// For 2^127 − 1, E = 2^127 − 2 has 127 bits. For 2^200 + 1, E = 2^200 has 201 bits with a single 1
// bit.
TEST_F(ExponentWalk, SquaresAndMultipliesFollowTheSlidingWindow) {
  const NumberShape shapes[] = {
      {1, 2, 127, -1, "all ones below the top"},
      {5, 7, 300, -1, "mixed bits"},
      {1, 2, 200, +1, "one 1 bit and a zero run of 200"},
  };
  for (const NumberShape& shape : shapes) {
    const cpp_int e = exponent_of(shape);
    for (int w : {1, 2, 5, 8}) {
      SCOPED_TRACE(std::string(shape.reason) + ", width " + std::to_string(w));
      force_window(w);
      const CheckOutcome outcome = run_check_in_process(shape, 3);
      ASSERT_EQ(outcome.error, "");
      auto result = line_fields(outcome.out, "tavik-check");
      EXPECT_EQ(result["squares"], std::to_string(msb(e) + 1));
      EXPECT_EQ(result["cached_multiplies"],
                std::to_string(tavik::test::textbook_window_count(e, w)));
      auto window = line_fields(outcome.out, "window-selection");
      EXPECT_EQ(window["mode"], "forced");
      EXPECT_EQ(window["planned_multiplies"], result["cached_multiplies"]);
      // The set-up cost is 2^(w−1) − 1 multiplies. For w = 1 that is 0, and for w = 5 it is 15.
      EXPECT_EQ(window["setup_multiplies"], std::to_string((1 << (w - 1)) - 1));
      const std::vector<std::string> progress = lines_starting_with(outcome.out, "progress: ");
      ASSERT_EQ(progress.size(), 1u) << "below 100000 bits only the end is a progress point";
      // rfind with position 0 can match only at the start, so == 0 makes this a starts-with test.
      EXPECT_EQ(progress[0].rfind(
                    "progress: 100.00%, bits=" + result["squares"] + "/" + result["squares"] +
                        ", multiplies=" + result["cached_multiplies"] + ", elapsed_s=",
                    0),
                0u)
          << progress[0];
      EXPECT_NE(progress[0].find(", eta_s=0.0"), std::string::npos) << progress[0];
    }
  }
}

// In every row batched_graphs equals square_graph_types plus window_graph_types. The zero run of
// 200 bits gives square runs of 64 and 8, two square types, plus one window type: 3.
TEST_F(ExponentWalk, GraphSummaryCountsTheDistinctRunsAndWindows) {
  struct Row {
    NumberShape shape;
    int w;
    bool graphs;
    const char* line;
  } rows[] = {
      {{1, 2, 1, +1, "N = 3: window 1 then one squaring"},
       1,
       true,
       "cuda-graphs: enabled, batched_graphs=2, max_square_run=2, square_graph_types=1, "
       "window_graph_types=1"},
      {{1, 2, 200, +1, "a zero run of 200 bits: runs of 64 and 8"},
       3,
       true,
       "cuda-graphs: enabled, batched_graphs=3, max_square_run=64, square_graph_types=2, "
       "window_graph_types=1"},
      {{1, 2, 5, -1, "E = 11110 with width 2: windows 11, a run of 1"},
       2,
       true,
       "cuda-graphs: enabled, batched_graphs=2, max_square_run=5, square_graph_types=1, "
       "window_graph_types=1"},
      {{1, 2, 5, -1, "graphs switched off by presence alone"},
       2,
       false,
       "cuda-graphs: disabled by TAVIK_DISABLE_CUDA_GRAPHS"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shape.reason);
    force_window(row.w);
    // The variable is set with no value, and graphs must still be switched off.
    if (!row.graphs) setenv("TAVIK_DISABLE_CUDA_GRAPHS", "", 1);
    const CheckOutcome outcome = run_check_in_process(row.shape, 2);
    // The variable is removed right after the run, so later rows run with graphs.
    unsetenv("TAVIK_DISABLE_CUDA_GRAPHS");
    ASSERT_EQ(outcome.error, "");
    const std::vector<std::string> lines = lines_starting_with(outcome.out, "cuda-graphs: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], row.line);
  }
  // N = 3 walks two steps: bits 2, one multiplication.
  force_window(1);
  auto result = line_fields(run_check_in_process({1, 2, 1, +1, ""}, 2).out, "tavik-check");
  EXPECT_EQ(result["squares"], "2");
  EXPECT_EQ(result["cached_multiplies"], "1");
  EXPECT_EQ(result["result"], "PRP");
}

TEST_F(ExponentWalk, DiagnosticStopPrintsThePrefixChecksumAtTheFirstStepPastIt) {
  const NumberShape shape{5, 7, 300, -1, "mixed bits"};
  const cpp_int n_value = tavik::test::number_value(shape);
  const cpp_int e = n_value - 1;
  const uint64_t total = msb(e) + 1;
  force_window(4);
  for (bool graphs : {true, false}) {
    // Step ends with graphs come from runs of up to 64 squares, and without graphs every step is
    // one bit, so the same stop value can land on different positions.
    const std::vector<uint64_t> ends = tavik::test::textbook_step_ends(e, 4, graphs ? 64 : 1);
    for (uint64_t stop : {uint64_t{1}, uint64_t{100}, uint64_t{701}, total}) {
      SCOPED_TRACE("stop at " + std::to_string(stop) + (graphs ? ", graphs" : ", no graphs"));
      if (!graphs) setenv("TAVIK_DISABLE_CUDA_GRAPHS", "1", 1);
      setenv("TAVIK_DIAGNOSTIC_STOP_BITS", std::to_string(stop).c_str(), 1);
      const CheckOutcome outcome = run_check_in_process(shape, 3);
      unsetenv("TAVIK_DIAGNOSTIC_STOP_BITS");
      unsetenv("TAVIK_DISABLE_CUDA_GRAPHS");
      ASSERT_EQ(outcome.error, "");
      uint64_t at = 0;
      // The prefix checksum is printed at the first step end at or past the stop, not at the stop
      // itself.
      for (uint64_t end : ends) {
        if (end >= stop) {
          at = end;
          break;
        }
      }
      // The walk has covered the top `at` bits of E, so the expected value is 3^(E >> (total −
      // at)) mod N. With stop = total, the shift is 0 and this is the full powm.
      const cpp_int prefix =
          boost::multiprecision::powm(cpp_int(3), e >> static_cast<unsigned>(total - at), n_value);
      const std::vector<std::string> lines =
          lines_starting_with(outcome.out, "gpu-prefix-checksum");
      ASSERT_EQ(lines.size(), 1u) << outcome.out;
      EXPECT_EQ(lines[0], "gpu-prefix-checksum: bits=" + std::to_string(at) +
                              ", checksum=" + tavik::test::checksum_text(prefix));
      // A stopped walk prints no final result line, and its single progress line reports the
      // position `at`.
      EXPECT_TRUE(lines_starting_with(outcome.out, "tavik-check").empty());
      const std::vector<std::string> progress = lines_starting_with(outcome.out, "progress: ");
      ASSERT_EQ(progress.size(), 1u);
      EXPECT_NE(progress[0].find("bits=" + std::to_string(at) + "/"), std::string::npos);
    }
  }
}

TEST_F(ExponentWalk, ProgressStepAndScheduleArithmetic) {
  // These cases fit a step of one hundredth of the bits rounded up, but never below 100000:
  // 10000001 bits give 100001, and 99 bits give 100000.
  EXPECT_EQ(tavik::read_progress_schedule(10000000).progress_step, 100000u);
  EXPECT_EQ(tavik::read_progress_schedule(10000001).progress_step, 100001u);
  EXPECT_EQ(tavik::read_progress_schedule(99).progress_step, 100000u);
  // With no stop variable set, diagnostic_stop_bits is 0.
  EXPECT_EQ(tavik::read_progress_schedule(99).diagnostic_stop_bits, 0u);
  EXPECT_EQ(tavik::next_multiple_after(250000, 100000), 300000u);
  // The next multiple is strictly after the position, so 300000 gives 400000 and not 300000
  // itself.
  EXPECT_EQ(tavik::next_multiple_after(300000, 100000), 400000u);
  EXPECT_EQ(tavik::next_multiple_after(0, 1), 1u);
  EXPECT_EQ(tavik::next_multiple_after(UINT64_MAX - 1, 1), UINT64_MAX) << "the last position";
  // When the next multiple would pass UINT64_MAX, the result is UINT64_MAX instead of wrapping
  // around.
  EXPECT_EQ(tavik::next_multiple_after(UINT64_MAX - 5, 10), UINT64_MAX) << "never";
}

TEST_F(ExponentWalk, RuntimeCallsGrowWithDuePointsNotWithBits) {
  // Same buffers (F divides R, compact path), twice the bits, one due point.
  const NumberShape small{1, 10, 400, -1, "1330 bits"};
  const NumberShape large{1, 10, 800, -1, "2658 bits"};
  const char* watched[] = {"cudaMalloc",           "cudaFree",
                           "cudaMemcpy",           "cudaMemcpyAsync",
                           "cudaMemsetAsync",      "cudaStreamSynchronize",
                           "cudaEventSynchronize", "cudaDeviceSynchronize",
                           "cudaMemGetInfo"};
  force_window(1);
  auto counts_of = [&](const NumberShape& shape) {
    // Call counts are reset before each run. The large run is the last one, so the counts checked
    // after the loop are its own.
    cpu_device::reset_call_counts();
    const CheckOutcome outcome = run_check_in_process(shape, 2);
    EXPECT_EQ(outcome.error, "");
    std::vector<uint64_t> counts;
    for (const char* f : watched) counts.push_back(cpu_device::call_count(f));
    return counts;
  };
  const std::vector<uint64_t> small_counts = counts_of(small);
  const std::vector<uint64_t> large_counts = counts_of(large);
  for (size_t i = 0; i < std::size(watched); ++i) {
    EXPECT_EQ(small_counts[i], large_counts[i]) << watched[i];
  }
  // Exactly two synchronisations: one after the table set-up and one at the single due point,
  // whatever the bit count.
  EXPECT_EQ(cpu_device::call_count("cudaStreamSynchronize"), 2u)
      << "the table set-up and the one due point";
  // With width 1 and runs of up to 64 squares, every step is one graph launch.
  EXPECT_EQ(cpu_device::call_count("cudaGraphLaunch"),
            tavik::test::textbook_step_ends(exponent_of(large), 1, 64).size())
      << "one graph launch per step";
}

TEST_F(ExponentWalk, StopFlagBeforeTheFirstStepAndAfterTheLast) {
  const NumberShape shape{1, 2, 127, -1, "Mersenne prime"};
  // With the flag already raised, no exponent operation and no progress line may happen.
  tavik::g_check_stop_requested = 1;
  CheckOutcome before = run_check_in_process(shape, 2);
  EXPECT_TRUE(before.interrupted);
  EXPECT_EQ(before.error, "interrupted before the first exponent operation");
  EXPECT_TRUE(lines_starting_with(before.out, "progress: ").empty());

  // Count the kernel runs of a whole test, then raise the flag during the last.
  tavik::g_check_stop_requested = 0;
  uint64_t runs = 0;
  // The hook counts kernel launches in a whole run, so the next run can raise the flag during the
  // last launch.
  cpu_device::set_after_launch_hook(
      [&](const std::string&, const std::vector<const void*>&) { ++runs; });
  ASSERT_EQ(run_check_in_process(shape, 2).error, "");
  const uint64_t total_runs = runs;
  runs = 0;
  cpu_device::set_after_launch_hook([&](const std::string&, const std::vector<const void*>&) {
    if (++runs == total_runs) tavik::g_check_stop_requested = 1;
  });
  // A flag raised during the last launch is seen only after the step ends. The walk reports all
  // 127 bits, but it ends as an interrupt without a result line.
  CheckOutcome after = run_check_in_process(shape, 2);
  EXPECT_TRUE(after.interrupted);
  EXPECT_EQ(after.error, "interrupted after saving a safe checkpoint boundary");
  const std::vector<std::string> progress = lines_starting_with(after.out, "progress: ");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].rfind("progress: 100.00%, bits=127/127,", 0), 0u) << progress[0];
  EXPECT_TRUE(lines_starting_with(after.out, "tavik-check").empty());
}

// A wrong final residue of a composite must not pass the CPU verification,
// even though the verdict (COMPOSITE) would still agree.
TEST_F(ExponentWalk, CpuVerificationComparesTheWholeResidue) {
  const NumberShape shape{5, 7, 300, -1, "composite, compact fold path"};
  const tavik::RepresentationPlan plan = tavik::plan_representation(5, 7, 300, -1);
  // cpp_int verification is switched on, so the final residue is compared with the result of
  // cpp_int powm.
  tavik::gpu_throttle_config().cpp_int_verify = true;
  uint64_t runs = 0;
  cpu_device::set_after_launch_hook(
      [&](const std::string&, const std::vector<const void*>&) { ++runs; });
  const CheckOutcome honest = run_check_in_process(shape, 2);
  ASSERT_EQ(honest.error, "");
  EXPECT_EQ(line_fields(honest.out, "tavik-check")["verification"], "cpp_int-PASS");

  // The honest run's launch count marks the last kernel launch of a run.
  const uint64_t last = runs;
  runs = 0;
  cpu_device::set_after_launch_hook(
      [&](const std::string& kernel, const std::vector<const void*>& pointers) {
        if (++runs != last) return;
        ASSERT_NE(kernel.find("compact_dual_emit"), std::string::npos) << kernel;
        // The hook receives const pointers, and pointers[2] of this kernel is taken as the folded
        // int64 buffer, hence the const_cast.
        auto* folded = const_cast<int64_t*>(static_cast<const int64_t*>(pointers[2]));
        // Adding 1 modulo R keeps the digit canonical but changes the value, so only a comparison
        // of the whole residue can catch it.
        folded[0] = (folded[0] + 1) % static_cast<int64_t>(plan.radix);
      });
  const CheckOutcome corrupted = run_check_in_process(shape, 2);
  // The verdict would still read COMPOSITE, so the test relies on the whole residue being
  // compared.
  EXPECT_EQ(corrupted.error, "complete check disagrees with cpp_int powm");
  EXPECT_EQ(lines_starting_with(corrupted.out, "cpp-int-verification: started").size(), 1u);
  EXPECT_TRUE(lines_starting_with(corrupted.out, "cpp-int-verification: PASS").empty());
  EXPECT_TRUE(lines_starting_with(corrupted.out, "tavik-check").empty());
}

TEST_F(ExponentWalk, BadInputEndsTheTestWithItsMessage) {
  struct Row {
    NumberShape shape;
    uint64_t witness;
    const char* variable;
    const char* value;
    const char* message;
  } rows[] = {
      {{1, 2, 1, +1, "witness 3 for N = 3"},
       3,
       nullptr,
       nullptr,
       "Fermat witness must be smaller than the candidate"},
      {{1, 2, 127, -1, "stop bits 0"},
       2,
       "TAVIK_DIAGNOSTIC_STOP_BITS",
       "0",
       "TAVIK_DIAGNOSTIC_STOP_BITS is out of range"},
      {{1, 2, 127, -1, "stop bits above the exponent"},
       2,
       "TAVIK_DIAGNOSTIC_STOP_BITS",
       "128",
       "TAVIK_DIAGNOSTIC_STOP_BITS is out of range"},
      {{1, 2, 127, -1, "stop bits not a number"},
       2,
       "TAVIK_DIAGNOSTIC_STOP_BITS",
       "12x",
       "invalid uint64 argument"},
  };
  // Each row sets its variable only for its own run and removes it before the next row.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shape.reason);
    if (row.variable != nullptr) setenv(row.variable, row.value, 1);
    const CheckOutcome outcome = run_check_in_process(row.shape, row.witness);
    if (row.variable != nullptr) unsetenv(row.variable);
    EXPECT_EQ(outcome.error, row.message);
    // Even a failed test must free its buffers and executable graphs.
    EXPECT_EQ(cpu_device::live_buffer_count(), 0u);
    EXPECT_EQ(cpu_device::live_graph_exec_count(), 0u);
  }
  // Witness 2 is below N = 3 and is accepted, which bounds the witness rule from the other side.
  EXPECT_EQ(run_check_in_process({1, 2, 1, +1, ""}, 2).error, "") << "witness 2 for N = 3";

  cpu_device::DeviceFacts facts = cpu_device::device_facts();
  // The device's memory is cut to 512 MiB, below the 768 MiB floor named in the expected message.
  facts.memory_capacity = std::size_t{512} << 20;
  cpu_device::set_device_facts(facts);
  force_window(1);
  EXPECT_EQ(run_check_in_process({1, 2, 127, -1, ""}, 2).error,
            "forced window table leaves less than 768 MiB of free GPU memory");
  // Only the forced flag is cleared and the width stays 1, so the two runs differ only in how the
  // width is chosen.
  tavik::gpu_throttle_config().window_bits_forced = false;
  const CheckOutcome automatic = run_check_in_process({1, 2, 127, -1, ""}, 2);
  EXPECT_EQ(automatic.error, "") << "the automatic mode takes width 1 with the same memory";
  EXPECT_EQ(line_fields(automatic.out, "window-selection")["bits"], "1");
}

}  // namespace
