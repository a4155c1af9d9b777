// The usage text, the settings line and the refusal of checkpoint options by
// --checkpoint-info must work without touching the CUDA runtime.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace tavik {
namespace {

// The CPU device's exit report of one run, or "" when it wrote none.
std::string device_report_of(const std::vector<std::string>& args, int expected_status) {
  const std::string path =
      ::testing::TempDir() + "tavik_app_report_" + std::to_string(getpid()) + ".txt";
  std::remove(path.c_str());
  const test::ProgramResult result = test::run_program(args, {{"CPU_DEVICE_REPORT", path}});
  EXPECT_EQ(result.exit_status, expected_status) << result.err;
  std::ifstream in(path);
  const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  return report;
}

struct QuietCase {
  std::vector<std::string> args;
  const char* reason;
};

TEST(CudaFreePaths, MakeNoRuntimeCall) {
  const QuietCase cases[] = {
      {{}, "usage text and settings line"},
      {{"--force-ntt-blocks", "8", "--no-tuning-cache", "--selftest", "extra"},
       "options, settings line, usage text"},
      {{"--checkpoint-info", "missing.ckpt", "--checkpoint", "c.ckpt"},
       "checkpoint-info refuses runtime checkpoint options"},
  };
  for (const QuietCase& c : cases) {
    SCOPED_TRACE(c.reason);
    const std::string report = device_report_of(c.args, 1);
    const std::vector<std::string> lines = test::split_lines(report);
    ASSERT_FALSE(lines.empty()) << "no device report was written";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "total_calls 0"), lines.end()) << report;
  }
}

}  // namespace
}  // namespace tavik
