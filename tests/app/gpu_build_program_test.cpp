// A GPU build, which finds no GPU here, still prints the settings line and
// the usage text: neither touches the CUDA runtime.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace tavik {
namespace {

TEST(GpuBuildProgram, Sm86PrintsSettingsAndUsageWithoutAGpu) {
#ifdef TAVIK_SM86_PROGRAM
  const test::ProgramResult result = test::run_program_at(TAVIK_SM86_PROGRAM, {});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> lines = test::split_lines(result.out);
  ASSERT_EQ(lines.size(), 30u) << result.out;
  EXPECT_EQ(lines[0],
            "GPU tuning: ntt_blocks=auto(initial):64, window_bits=auto, duty_percent=100, "
            "cpp_int_verify=disabled, tuning_cache=.tavik_tuning_cache:24h");
  EXPECT_EQ(lines[16], std::string("  ") + TAVIK_SM86_PROGRAM + " --selftest");
#else
  GTEST_SKIP() << "built without the GPU deliverables";
#endif
}

}  // namespace
}  // namespace tavik
