// --check as a user runs it: its lines, SIGINT, and failures that only a
// check of the last error after a synchronisation reveals.
#include <gtest/gtest.h>

#include <unistd.h>
#include <csignal>
#include <regex>
#include <string>

#include "tests/engine/check_harness.h"
#include "tests/support/device_report.h"
#include "tests/support/run_program.h"

namespace {

using tavik::test::ProgramResult;
using tavik::test::run_program;
using tavik::test::split_lines;

TEST(CheckProgram, PrintsWindowGraphProgressAndResultLines) {
  const ProgramResult result = run_program({"--check", "3*2^189+1"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> lines = split_lines(result.out);
  // N - 1 = 3*2^189 has 191 bits, only two of them 1, hence two planned multiplies at width 1. The
  // first of the six lines is not checked.
  ASSERT_EQ(lines.size(), 6u) << result.out;
  EXPECT_EQ(lines[1],
            "window-selection: mode=auto, bits=1, exponent_bits=191, planned_multiplies=2, "
            "setup_multiplies=0, table_mib=0.0");
  EXPECT_EQ(lines[2], "ntt-autotune: skipped for exponent shorter than 100000 bits, selected=64");
  EXPECT_EQ(lines[3],
            "cuda-graphs: enabled, batched_graphs=3, max_square_run=64, square_graph_types=2, "
            "window_graph_types=1");
  EXPECT_TRUE(
      std::regex_match(lines[4], std::regex("progress: 100\\.00%, bits=191/191, multiplies=2, "
                                            "elapsed_s=[0-9]+\\.[0-9], eta_s=0\\.0")))
      << lines[4];
  // A PRP residue is one, so both checksum remainders are 1.
  EXPECT_TRUE(std::regex_match(
      lines[5],
      std::regex("tavik-check: N=3\\*2\\^189\\+1, witness=2, exponent_bits=191, squares=191, "
                 "cached_multiplies=2, window_bits=1, exponentiation_seconds=[0-9]+\\.[0-9]{3}, "
                 "total_seconds=[0-9]+\\.[0-9]{3}, host_canonical_subtractions=0, raw_one=yes, "
                 "checksum=1:1, verification=not-requested, result=PRP")))
      << lines[5];
}

TEST(CheckProgram, KbncFormWithAWitnessAndCpuVerification) {
  // This is the k b n c witness form. 300 = 100101100b gives 9 exponent bits. --verify-cpp-int
  // adds a CPU recomputation whose PASS line must follow its start line.
  const ProgramResult result =
      run_program({"--verify-cpp-int", "--check", "3", "10", "2", "+1", "5"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const std::vector<std::string> verification =
      tavik::test::lines_starting_with(result.out, "cpp-int-verification: ");
  ASSERT_EQ(verification.size(), 2u);
  EXPECT_EQ(verification[0],
            "cpp-int-verification: started, exponent_bits=9 (this CPU verification may be slow)");
  EXPECT_TRUE(std::regex_match(
      verification[1], std::regex("cpp-int-verification: PASS, elapsed_s=[0-9]+\\.[0-9]{3}")));
  auto fields = tavik::test::line_fields(result.out, "tavik-check");
  EXPECT_EQ(fields["N"], "3*10^2+1");
  EXPECT_EQ(fields["witness"], "5");
  EXPECT_EQ(fields["result"], "COMPOSITE") << "301 = 7 * 43; a composite completes with status 0";
  EXPECT_EQ(fields["checksum"], tavik::test::expected_fermat(301, 5).checksum);
  EXPECT_EQ(fields["verification"], "cpp_int-PASS");
  EXPECT_TRUE(std::regex_match(fields["verification_seconds"], std::regex("[0-9]+\\.[0-9]{3}")));
}

TEST(CheckProgram, SigintEndsALongTestWithStatus130) {
  // SIGINT is sent once the cuda-graphs line appears. The check mode handles it and exits with
  // status 130 rather than dying by the signal. The last line is a progress line, and no result
  // line is printed.
  const ProgramResult result = tavik::test::run_program_signalled({"--check", "3*2^20909+1"}, {},
                                                                  "cuda-graphs:", SIGINT, 500);
  EXPECT_EQ(result.term_signal, 0);
  EXPECT_EQ(result.exit_status, 130);
  EXPECT_EQ(result.err, "interrupted: interrupted after saving a safe checkpoint boundary\n");
  const std::vector<std::string> lines = split_lines(result.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("progress: ", 0), 0u) << "the progress line of the stop point";
  EXPECT_EQ(result.out.find("tavik-check:"), std::string::npos);
}

TEST(CheckProgram, SigintDuringABenchmarkEndsTheProcessByTheDefaultAction) {
  // During a benchmark the default action of SIGINT ends the process, so no result line is
  // printed.
  const ProgramResult result = tavik::test::run_program_signalled(
      {"--bench-square", "4", "10", "2560", "1", "10000"}, {}, "GPU tuning:", SIGINT);
  EXPECT_EQ(result.term_signal, SIGINT);
  EXPECT_EQ(result.out.find("tavik-full-bench:"), std::string::npos);
}

// The n-th kernel launch is made to fail with an invalid configuration: the
// last one before the walk's synchronisation, or the benchmark's last.
TEST(CheckProgram, ALateLaunchFailureFailsTheRun) {
  const std::string report =
      ::testing::TempDir() + "tavik_late_launch_" + std::to_string(getpid()) + ".txt";
  // CUDA graphs are off in both runs, so the count taken from the first run also numbers the
  // launches of the second.
  const std::map<std::string, std::string> no_graphs = {{"TAVIK_DISABLE_CUDA_GRAPHS", "1"}};
  std::map<std::string, std::string> counted = no_graphs;
  counted["CPU_DEVICE_REPORT"] = report;
  // A clean run writing the device report gives the total number of cudaLaunchKernel calls.
  ASSERT_EQ(run_program({"--check", "3*2^189+1"}, counted).exit_status, 0);
  const uint64_t launches = tavik::test::read_device_report(report)["calls cudaLaunchKernel"];
  std::remove(report.c_str());
  ASSERT_GT(launches, 0u);

  std::map<std::string, std::string> faulted = no_graphs;
  // The fault names the call, which occurrence fails, and the error it returns. A failure of the
  // last launch surfaces only at the progress synchronisation's error check, and the run must exit
  // 1 with no result line.
  faulted["CPU_DEVICE_FAULT"] = "cudaLaunchKernel:" + std::to_string(launches) + ":9";
  const ProgramResult check = run_program({"--check", "3*2^189+1"}, faulted);
  EXPECT_EQ(check.exit_status, 1);
  EXPECT_EQ(check.err, "error: check progress synchronize: invalid configuration argument\n");
  EXPECT_EQ(check.out.find("tavik-check:"), std::string::npos);

  // The benchmark's fault surfaces at its final synchronisation and likewise prints no result
  // line.
  const ProgramResult bench = run_program({"--bench-square", "4", "10", "2560", "1", "1001"},
                                          {{"CPU_DEVICE_FAULT", "cudaLaunchKernel:12036:9"}});
  EXPECT_EQ(bench.exit_status, 1);
  EXPECT_EQ(bench.err, "error: full stop synchronize: invalid configuration argument\n");
  EXPECT_EQ(bench.out.find("tavik-full-bench:"), std::string::npos);
}

}  // namespace
