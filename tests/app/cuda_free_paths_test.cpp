// The usage text, the settings line and --checkpoint-info must work without
// touching the CUDA runtime.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/checkpoint_files.h"
#include "tests/support/checkpoint_samples.h"
#include "tests/support/run_program.h"

namespace tavik {
namespace {

// The CPU device's exit report of one run, or "" when it wrote none.
std::string device_report_of(const std::vector<std::string>& args, int expected_status) {
  // The file name carries the process id so concurrent test processes do not share a file. Any old
  // file is removed first, so a stale report cannot be read as this run's.
  const std::string path =
      ::testing::TempDir() + "tavik_app_report_" + std::to_string(getpid()) + ".txt";
  std::remove(path.c_str());
  // CPU_DEVICE_REPORT in the child's environment tells the CPU device where to write its exit
  // report.
  const test::ProgramResult result = test::run_program(args, {{"CPU_DEVICE_REPORT", path}});
  EXPECT_EQ(result.exit_status, expected_status) << result.err;
  std::ifstream in(path);
  // A file that was never written opens as a failed stream and yields the empty string, which the
  // caller then reports as no report.
  const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  return report;
}

struct QuietCase {
  std::vector<std::string> args;
  int exit_status;
  const char* reason;
};

// A valid checkpoint file for the info command.
std::string write_sample_checkpoint() {
  const std::string path =
      ::testing::TempDir() + "tavik_app_sample_" + std::to_string(getpid()) + ".ckpt";
  test::write_checkpoint_file(path, test::two_digit_checkpoint());
  return path;
}

TEST(CudaFreePaths, MakeNoRuntimeCall) {
  const std::string checkpoint = write_sample_checkpoint();
  // Rows mix failing and succeeding runs, since the error paths must also stay free of runtime
  // calls.
  const QuietCase cases[] = {
      {{}, 1, "usage text and settings line"},
      {{"--force-ntt-blocks", "8", "--no-tuning-cache", "--selftest", "extra"},
       1,
       "options, settings line, usage text"},
      {{"--checkpoint-info", "missing.ckpt", "--checkpoint", "c.ckpt"},
       1,
       "checkpoint-info refuses runtime checkpoint options"},
      {{"--checkpoint-info", "missing.ckpt"}, 1, "checkpoint-info of a missing file"},
      {{"--checkpoint-info", checkpoint}, 0, "checkpoint-info of a valid file"},
  };
  for (const QuietCase& c : cases) {
    SCOPED_TRACE(c.reason);
    const std::string report = device_report_of(c.args, c.exit_status);
    const std::vector<std::string> lines = test::split_lines(report);
    ASSERT_FALSE(lines.empty()) << "no device report was written";
    // A total_calls 0 line shows that the run made no device runtime call.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "total_calls 0"), lines.end()) << report;
  }
  std::remove(checkpoint.c_str());
}

}  // namespace
}  // namespace tavik
