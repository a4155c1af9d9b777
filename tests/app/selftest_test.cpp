// --selftest: its sequence, its pass line, the CPU-verification setting it
// forces and restores, and a failure in any step.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "app/commands.h"
#include "app/gpu_throttle_config.h"
#include "cpu_device/control.h"
#include "tests/support/run_program.h"
#include "tests/support/scoped_settings.h"

namespace {

using tavik::test::ProgramResult;
using tavik::test::run_program;
using tavik::test::split_lines;

size_t count_lines_starting_with(const std::string& out, const std::string& prefix) {
  size_t count = 0;
  // The bool from the prefix test adds 0 or 1 to the count.
  for (const std::string& line : split_lines(out)) count += line.rfind(prefix, 0) == 0;
  return count;
}

TEST(Selftest, RunsTwoBenchmarksAndFourVerifiedTestsThenPasses) {
  const ProgramResult result = run_program({"--selftest"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(count_lines_starting_with(result.out, "tavik-full-bench: "), 2u);
  EXPECT_EQ(count_lines_starting_with(result.out, "cpp-int-verification: PASS"), 4u);
  // Each of the four numbers must appear in a tavik-check line; the trailing comma stops a longer
  // number from matching.
  const char* numbers[] = {"N=1*2^5-1,", "N=3*10^2+1,", "N=2*3^2+1,", "N=4*3^4+1,"};
  for (const char* n : numbers) {
    EXPECT_NE(result.out.find("tavik-check: " + std::string(n)), std::string::npos) << n;
  }
  // The pass line must be the very last line, after all six steps.
  EXPECT_EQ(split_lines(result.out).back(), "TAVIK selftest: PASS");
}

// Each row must fail with status 1 and exactly one error line, and no pass line may appear
// anywhere in the output.
TEST(Selftest, FailsWithoutThePassLine) {
  struct Row {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    const char* error;
    const char* reason;
  } rows[] = {
      {{"--selftest", "--checkpoint", "x.ckpt"},
       {},
       "error: checkpoint options are only valid with --check\n",
       "the first benchmark refuses checkpoint options"},
      {{"--selftest"},
       {{"CPU_DEVICE_FAULT", "cudaMemGetInfo:2:2"}},
       "error: query memory for window selection: out of memory\n",
       "a failure in the second test"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    const ProgramResult result = run_program(row.args, row.env);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, row.error);
    EXPECT_EQ(result.out.find("TAVIK selftest: PASS"), std::string::npos);
  }
}

// A release whose status is ignored leaves no error behind for a later
// check to report as its own; a sticky error still ends the run.
TEST(Selftest, AFailedReleaseDoesNotFailALaterStep) {
  // Each fault hits a release call. The run must still end with status 0, an empty standard error
  // and the pass line.
  for (const char* fault : {"cudaFree:14:2", "cudaEventDestroy:1:2", "cudaGraphExecDestroy:1:2",
                            "cudaGraphDestroy:1:2"}) {
    SCOPED_TRACE(fault);
    const ProgramResult result = run_program({"--selftest"}, {{"CPU_DEVICE_FAULT", fault}});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(split_lines(result.out).back(), "TAVIK selftest: PASS");
  }
  // The same release with a different fault value must end the run; the error surfaces at the
  // later "full malloc r0" step.
  const ProgramResult sticky =
      run_program({"--selftest"}, {{"CPU_DEVICE_FAULT", "cudaFree:14:700"}});
  EXPECT_EQ(sticky.exit_status, 1);
  EXPECT_EQ(sticky.err, "error: full malloc r0: an illegal memory access was encountered\n");
}

TEST(Selftest, ForcesCpuVerificationAndRestoresTheSetting) {
  // The selftest runs inside this process here, calling run_tavik_selftest directly instead of
  // starting the built program.
  tavik::test::ScopedSettings settings;
  cpu_device::reset_for_test();
  for (bool verify : {false, true}) {
    tavik::gpu_throttle_config().cpp_int_verify = verify;
    std::ostringstream captured;
    // Standard output is swapped for a string buffer and put back right after the call, so the
    // lines can be counted.
    std::streambuf* saved = std::cout.rdbuf(captured.rdbuf());
    tavik::run_tavik_selftest();
    std::cout.rdbuf(saved);
    // The selftest turns verification on for its four checks, yet whichever value was set before,
    // false or true, must be back afterwards.
    EXPECT_EQ(tavik::gpu_throttle_config().cpp_int_verify, verify);
    EXPECT_EQ(count_lines_starting_with(captured.str(), "cpp-int-verification: PASS"), 4u);
  }
  // After both runs no device buffer may still be allocated.
  EXPECT_EQ(cpu_device::live_buffer_count(), 0u);
}

}  // namespace
