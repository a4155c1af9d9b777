// The block-cap tuner on small runs in process, made to tune by its inputs:
// its lines, the key and the entry it stores, cache hits and misses, the
// work one tuning does, the residue pair it restores, and every resource
// released when a runtime call fails on the way.
#include <gtest/gtest.h>

#include <cuda_runtime_api.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/build_stamp.h"
#include "app/gpu_throttle_config.h"
#include "cpu_device/control.h"
#include "engine/block_cap_measurement.h"
#include "engine/host_operands.h"
#include "engine/ntt_block_tuning.h"
#include "tests/engine/check_harness.h"
#include "tests/support/run_program.h"
#include "tests/support/scoped_settings.h"
#include "tuning_cache/tuning_cache_entry.h"
#include "tuning_cache/tuning_cache_hash.h"

namespace {

using tavik::test::cpp_int;
using tavik::test::NumberShape;

// Radix 2^24, 8 active limbs, ntt_length 16: a few hundred microseconds per
// operation, so a whole tuning stays short.
const NumberShape kSmall{3, 2, 189, +1, "3*2^189+1"};
// Tunes although the run is short: the tuner judges by these bits.
const tavik::TuningInputs kTuned{100000, 60000, 2, 189, +1};

// A test's run of `shape`: start value 1, witness 2 and its square.
struct TestRun {
  // Plans the shape and creates a test run. The residues are then set up for start value 1,
  // witness 2 and its square.
  explicit TestRun(const NumberShape& shape)
      : run(tavik::plan_representation(shape.k, shape.b, shape.n, shape.c), tavik::RunKind::test,
            1) {
    const cpp_int n_value = tavik::test::number_value(shape);
    const tavik::RepresentationPlan& plan = run.plan;
    std::vector<int64_t> start(plan.active_limbs, 0);
    start[0] = 1;
    const auto digits = [&](const cpp_int& value) {
      return tavik::cpp_int_to_radix_digits(value, plan.radix, plan.active_limbs);
    };
    try {
      // The inputs are the start value 1, then 2 mod N and 4 mod N, each written as active_limbs
      // digits.
      run.set_up({start, digits(cpp_int(2) % n_value), digits(cpp_int(4) % n_value)});
    } catch (...) {
      run.release_engine_resources();
      throw;
    }
  }
  ~TestRun() { run.release_engine_resources(); }

  // Reads ntt_length words from both residue buffers and compares them with the host's start
  // residues. The tuner must leave both exactly as it found them.
  bool residue_pair_is_start() {
    const int t = run.plan.ntt_length;
    return tavik::test::read_device(run.buffers.residue0, t) == run.host_start_residues.prime0 &&
           tavik::test::read_device(run.buffers.residue1, t) == run.host_start_residues.prime1;
  }

  tavik::EngineRun run;
};

struct Printed {
  std::string out;
  std::string error;  // "" when nothing was thrown
};

// Sends std::cout to a string while body runs and records the message of any std::exception. It
// restores the stream before returning, so later output reaches the terminal.
template <typename Body>
Printed printed_by(Body body) {
  std::ostringstream captured;
  std::streambuf* saved = std::cout.rdbuf(captured.rdbuf());
  Printed printed;
  try {
    body();
  } catch (const std::exception& failure) {
    printed.error = failure.what();
  }
  std::cout.rdbuf(saved);
  printed.out = captured.str();
  return printed;
}

Printed settle(tavik::EngineRun& run, const tavik::TuningInputs& inputs) {
  // settle_ntt_block_cap prints its lines to std::cout, and those are what the tests match.
  return printed_by([&] { tavik::settle_ntt_block_cap(run, inputs); });
}

// Device facts of the key below; 3 multiprocessors leave the one candidate 1.
cpu_device::DeviceFacts sample_facts() {
  // Starts from the device's current facts and overrides only the fields that appear in the key.
  cpu_device::DeviceFacts facts = cpu_device::device_facts();
  const unsigned char uuid[16] = {0x00, 0xff, 0x10, 0x0a, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 0xee};
  std::copy(std::begin(uuid), std::end(uuid), facts.uuid);
  facts.major = 9;
  facts.minor = 0;
  facts.multiprocessor_count = 3;
  facts.driver_version = 12080;
  facts.runtime_version = 12060;
  return facts;
}

// The cache key the tuner is expected to build for kSmall under kTuned and sample_facts. The
// cuda_graphs field keeps graph and non-graph tunings in separate entries.
std::string sample_key(bool cuda_graphs) {
  return std::string("schema=1|build=") + tavik::build_stamp() +
         "|uuid=00ff100a0000000001020304050607ee"
         "|cc=9.0|sm=3|driver=12080|runtime=12060|len=16|radix=16777216|active=8|low=7|high=9"
         "|window=1|total_bits=100000|mul_ratio_permille=600|cuda_graphs=" +
         (cuda_graphs ? "1" : "0") + "|b=2|n=189|c=1|carry_segment=8|global_radix16=1";
}

// The single candidate 1 carries a pair of three-decimal timings and a star marking it a finalist.
const std::regex kMeasuredLine(
    "ntt-autotune: sm_count=3, ntt_length=16, candidates=1:[0-9]+\\.[0-9]{3}/[0-9]+\\.[0-9]{3}\\*, "
    "selected=1, calibration_s=[0-9]+\\.[0-9]{3}");

// The cache field reports what happened to the entry: the tests expect stored, disabled or
// write-failed.
std::regex total_line(const std::string& cache) {
  return std::regex("ntt-autotune-total: seconds=[0-9]+\\.[0-9]{3}, cache=" + cache);
}

class NttBlockTuning : public ::testing::Test {
 protected:
  // Device facts are set before any key is built. The cache path points at a subfolder that does
  // not exist yet, so tests can check whether it gets created.
  void SetUp() override {
    cpu_device::reset_for_test();
    cpu_device::set_device_facts(sample_facts());
    std::string pattern = ::testing::TempDir() + "tavik_block_tuning_XXXXXX";
    // mkdtemp creates a unique directory and replaces the X's in pattern, so scratch_ gets the
    // real name.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    tavik::gpu_throttle_config().cache_dir = cache_folder().string();
  }
  void TearDown() override {
    unsetenv("TAVIK_DISABLE_CUDA_GRAPHS");
    cpu_device::reset_for_test();
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing inside TearDown.
    std::filesystem::remove_all(scratch_, ignored);
    tavik::test::expect_no_live_device_resources();
  }

  std::filesystem::path cache_folder() const { return scratch_ / "cache"; }

  std::vector<std::string> cache_names() const {
    std::vector<std::string> names;
    std::error_code error;
    // With the error_code overload, a missing folder yields no entries instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(cache_folder(), error)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Lines of the entry of `key`; empty when there is none.
  std::vector<std::string> entry_lines(const std::string& key) const {
    std::ifstream in(tavik::tuning_cache_file(key), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return tavik::test::split_lines(text.str());
  }

  // Plants an entry with a chosen time stamp and block cap. It writes the magic line, then the
  // body, then the body's hash, so the tuner takes it as valid.
  void write_entry(const std::string& key, std::time_t stamp, const std::string& blocks) {
    std::filesystem::create_directories(cache_folder());
    const std::string body = tavik::tuning_cache_entry_body(std::to_string(stamp), blocks, key);
    std::ofstream(tavik::tuning_cache_file(key), std::ios::binary)
        << tavik::kTuningCacheMagic << "\n"
        << body << tavik::tuning_cache_hash_text(body) << "\n";
  }

  // The settings come first, so that SetUp changes the test's own record.
  tavik::test::ScopedSettings settings_;
  std::filesystem::path scratch_;
};

TEST_F(NttBlockTuning, MeasuresStoresTheKeyAndRestoresTheResiduePair) {
  TestRun small(kSmall);
  // Counters are reset after TestRun's set-up, so only the tuning's own runtime calls are counted.
  cpu_device::reset_call_counts();
  const Printed printed = settle(small.run, kTuned);
  ASSERT_EQ(printed.error, "");
  const std::vector<std::string> lines = tavik::test::split_lines(printed.out);
  // Exactly two lines: the measurement line and the total line.
  ASSERT_EQ(lines.size(), 2u) << printed.out;
  EXPECT_TRUE(std::regex_match(lines[0], kMeasuredLine)) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], total_line("stored"))) << lines[1];
  EXPECT_EQ(tavik::gpu_throttle_config().ntt_blocks, 1) << "the selected cap stays";

  const std::vector<std::string> entry = entry_lines(sample_key(true));
  // The entry holds five lines; the third holds the stored cap and the fourth the full key.
  ASSERT_EQ(entry.size(), 5u) << "the entry is named by the key's hash";
  EXPECT_EQ(entry[2], "1");
  EXPECT_EQ(entry[3], sample_key(true));

  // One candidate: a warm-up of 16 graph launches, then per sweep one
  // squaring and one multiplication measurement of 2 (stage 1) or 4 launches.
  EXPECT_EQ(cpu_device::call_count("cudaGraphLaunch"), 16u + 3 * (2 + 2) + 5 * (4 + 4));
  EXPECT_EQ(cpu_device::call_count("cudaStreamBeginCapture"), 2u) << "64 squarings, 16 products";
  // Each measurement records a start and a stop event: 2 measurements times 8 sweeps times 2
  // events = 32.
  EXPECT_EQ(cpu_device::call_count("cudaEventRecord"), 2u * (3 + 5) * 2);
  EXPECT_EQ(cpu_device::live_graph_count(), 0u) << "destroyed before the table is built";
  EXPECT_EQ(cpu_device::live_graph_exec_count(), 0u);
  EXPECT_EQ(cpu_device::live_event_count(), 0u);
  // The run's event fields are cleared once the tuner destroys its events.
  EXPECT_EQ(small.run.start_event, nullptr);
  EXPECT_EQ(small.run.stop_event, nullptr);
  EXPECT_TRUE(small.residue_pair_is_start());
}

TEST_F(NttBlockTuning, ASecondSettlingTakesTheStoredCapWithoutMeasuring) {
  TestRun small(kSmall);
  ASSERT_EQ(settle(small.run, kTuned).error, "");
  // The cap is set to 64, so the cache hit has to set it back to 1.
  tavik::gpu_throttle_config().ntt_blocks = 64;
  cpu_device::reset_call_counts();
  const Printed hit = settle(small.run, kTuned);
  EXPECT_EQ(hit.out,
            "ntt-autotune: cache-hit, sm_count=3, ntt_length=16, selected=1, age_h=0.000\n");
  EXPECT_EQ(tavik::gpu_throttle_config().ntt_blocks, 1);
  // No event is created, so nothing is measured on a hit.
  EXPECT_EQ(cpu_device::call_count("cudaEventCreate"), 0u);
  EXPECT_EQ(cpu_device::call_count("cudaMemcpy"), 0u) << "the residue pair is left alone";
  // Building the key still needs the device properties once.
  EXPECT_EQ(cpu_device::call_count("cudaGetDeviceProperties"), 1u) << "the key needs the device";

  // An entry 1800 seconds old reports age_h 0.500, since 1800 / 3600 = 0.5.
  write_entry(sample_key(true), std::time(nullptr) - 1800, "1");
  EXPECT_EQ(settle(small.run, kTuned).out,
            "ntt-autotune: cache-hit, sm_count=3, ntt_length=16, selected=1, age_h=0.500\n");
}

TEST_F(NttBlockTuning, WithoutGraphsItRunsTheBatchesDirectlyUnderItsOwnKey) {
  TestRun small(kSmall);
  // Counts the kernel launches of one operation. This is measured while graphs are still on and
  // before the tuner runs.
  const auto launches_of = [&](const uint32_t* m0, const uint32_t* m1) {
    const uint64_t before = cpu_device::call_count("cudaLaunchKernel");
    small.run.multiply_and_reduce(m0, m1);
    return cpu_device::call_count("cudaLaunchKernel") - before;
  };
  const uint64_t square = launches_of(nullptr, nullptr);
  const uint64_t multiply = launches_of(small.run.buffers.mul0, small.run.buffers.mul1);
  // The variable is set only after the per-operation counts are taken.
  setenv("TAVIK_DISABLE_CUDA_GRAPHS", "1", 1);
  cpu_device::reset_call_counts();
  const Printed printed = settle(small.run, kTuned);
  ASSERT_EQ(printed.error, "");
  const std::vector<std::string> lines = tavik::test::split_lines(printed.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], kMeasuredLine)) << lines[0];
  EXPECT_EQ(cpu_device::call_count("cudaStreamBeginCapture"), 0u);
  // The expected launch count below follows from the graph sizes. A squaring graph of 64 launched
  // 16, 2 or 4 times gives 1024, 128 or 256 squarings. A product graph of 16 launched 2 or 4 times
  // gives 32 or 64 products.
  EXPECT_EQ(cpu_device::call_count("cudaGraphLaunch"), 0u);
  // Warm-up 1024, stage 1 3 x (128 + 32), stage 2 5 x (256 + 64).
  EXPECT_EQ(cpu_device::call_count("cudaLaunchKernel"),
            (1024 + 3 * 128 + 5 * 256) * square + (3 * 32 + 5 * 64) * multiply);
  // The entry is stored under the key with cuda_graphs=0.
  EXPECT_EQ(entry_lines(sample_key(false)).size(), 5u);
  EXPECT_TRUE(entry_lines(sample_key(true)).empty()) << "graphs on is another entry";
  EXPECT_TRUE(small.residue_pair_is_start());
}

TEST_F(NttBlockTuning, SeveralCandidatesGiveThreeFinalistsAndOneSelectedAmongThem) {
  TestRun small(kSmall);
  cpu_device::reset_call_counts();
  tavik::MeasuredBlockCap measured;
  const Printed printed = printed_by([&] {
    // Four candidate caps. The printed line shows sm_count=7, the value of the last argument here.
    measured = tavik::measure_ntt_block_cap(small.run, {{1, 2, 3, 4}, {100000, 10}, true, 7});
  });
  ASSERT_EQ(printed.error, "");
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(
      printed.out, parts,
      std::regex(
          "ntt-autotune: sm_count=7, ntt_length=16, candidates=((?:[1-4]:[0-9]+\\.[0-9]{3}/"
          "[0-9]+\\.[0-9]{3}\\*?;?){4}), selected=([1-4]), calibration_s=[0-9]+\\.[0-9]{3}\n")))
      << printed.out;
  // The candidates field: exactly three starred finalists, listed starting from cap 1.
  const std::string field = parts[1];
  EXPECT_EQ(std::count(field.begin(), field.end(), '*'), 3);
  EXPECT_EQ(field.substr(0, 2), "1:");
  // Finds the selected cap's entry, whose last character before the next ';' or the end must be a
  // star.
  const size_t selected_entry = field.find(parts[2].str() + ":");
  ASSERT_NE(selected_entry, std::string::npos);
  const size_t entry_end = field.find(';', selected_entry);
  EXPECT_EQ(field[(entry_end == std::string::npos ? field.size() : entry_end) - 1], '*')
      << "the selected cap is a finalist";
  EXPECT_EQ(measured.selected, std::stoi(parts[2]));
  EXPECT_EQ(tavik::gpu_throttle_config().ntt_blocks, measured.selected);
  EXPECT_GT(measured.seconds, 0.0);
  // Two graphs per candidate, captured once and reused; warm-up under cap 3.
  EXPECT_EQ(cpu_device::call_count("cudaStreamBeginCapture"), 8u);
  // Stage 1 sweeps all four candidates and stage 2 only the three finalists: 16 + 48 + 120 = 184
  // launches.
  EXPECT_EQ(cpu_device::call_count("cudaGraphLaunch"), 16u + 3 * 4 * (2 + 2) + 5 * 3 * (4 + 4));
  EXPECT_EQ(cpu_device::live_graph_count(), 0u);
  EXPECT_EQ(cpu_device::live_event_count(), 0u);
  EXPECT_TRUE(small.residue_pair_is_start());
}

TEST_F(NttBlockTuning, ForcedAndShortExponentsNeitherQueryNorTouchTheCache) {
  TestRun small(kSmall);
  tavik::GpuThrottleConfig& config = tavik::gpu_throttle_config();
  cpu_device::reset_call_counts();
  // 99999 is one bit short of 100000, so tuning is skipped and the current cap 64 is reported.
  EXPECT_EQ(settle(small.run, {99999, 0, 2, 189, +1}).out,
            "ntt-autotune: skipped for exponent shorter than 100000 bits, selected=64\n");
  config.ntt_blocks = 8;
  config.ntt_blocks_forced = true;
  // Forcing is reported even for a 10-bit exponent, so the forced check comes first.
  EXPECT_EQ(settle(small.run, {10, 0, 2, 189, +1}).out,
            "ntt-autotune: disabled by --force-ntt-blocks, selected=8\n")
      << "forced wins over short";
  EXPECT_EQ(settle(small.run, kTuned).out,
            "ntt-autotune: disabled by --force-ntt-blocks, selected=8\n");
  EXPECT_EQ(config.ntt_blocks, 8);
  // No runtime call at all: neither the device nor the cache was consulted.
  EXPECT_EQ(cpu_device::total_call_count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(cache_folder()));
}

TEST_F(NttBlockTuning, ACachedCapThatIsNoCandidateIsReplacedByAMeasurement) {
  TestRun small(kSmall);
  // With 3 multiprocessors only cap 1 is a candidate, so a stored cap of 2 is not taken. It is
  // replaced by a fresh measurement.
  write_entry(sample_key(true), std::time(nullptr), "2");
  const Printed printed = settle(small.run, kTuned);
  ASSERT_EQ(printed.error, "");
  // rfind at position 0 is a prefix test: the output must begin with a measurement line, not a
  // cache hit.
  EXPECT_EQ(printed.out.rfind("ntt-autotune: sm_count=3, ", 0), 0u) << printed.out;
  const std::vector<std::string> entry = entry_lines(sample_key(true));
  ASSERT_EQ(entry.size(), 5u);
  EXPECT_EQ(entry[2], "1");
}

TEST_F(NttBlockTuning, ADisabledOrUnwritableCacheStillSetsTheMeasuredCap) {
  TestRun small(kSmall);
  tavik::GpuThrottleConfig& config = tavik::gpu_throttle_config();
  config.cache_enabled = false;
  Printed printed = settle(small.run, kTuned);
  ASSERT_EQ(printed.error, "");
  EXPECT_TRUE(
      std::regex_match(tavik::test::split_lines(printed.out).back(), total_line("disabled")))
      << printed.out;
  EXPECT_FALSE(std::filesystem::exists(cache_folder()));
  EXPECT_EQ(config.ntt_blocks, 1);

  config.cache_enabled = true;
  // The cap is set back to 64, so the second settling must set it to 1 again.
  config.ntt_blocks = 64;
  // A file at the folder's path makes storing fail. The measured cap is still applied.
  std::ofstream(cache_folder()) << "a file where the folder should be";
  printed = settle(small.run, kTuned);
  ASSERT_EQ(printed.error, "");
  EXPECT_TRUE(
      std::regex_match(tavik::test::split_lines(printed.out).back(), total_line("write-failed")))
      << printed.out;
  EXPECT_EQ(config.ntt_blocks, 1);
}

struct TuningFault {
  const char* function;
  // Which call to the function fails; 1 is the first call.
  uint64_t nth;
  const char* label;  // "" when the failing call carries a label of its own
  const char* reason;
};

void PrintTo(const TuningFault& fault, std::ostream* out) { *out << fault.reason; }

// Reuses NttBlockTuning's set-up and clean-up for each fault parameter.
class NttBlockTuningFault : public NttBlockTuning,
                            public ::testing::WithParamInterface<TuningFault> {};

// The engine releases its run after a failure; nothing of the tuning may
// outlive that, and no entry is stored.
TEST_P(NttBlockTuningFault, ReleasesEverythingAndStoresNothing) {
  const TuningFault& fault = GetParam();
  {
    TestRun small(kSmall);
    cpu_device::inject_fault(fault.function, fault.nth, cudaErrorInvalidValue);
    const Printed printed = settle(small.run, kTuned);
    // With a label, the message must be exactly that label followed by the error string of
    // cudaErrorInvalidValue.
    if (*fault.label != '\0') {
      EXPECT_EQ(printed.error,
                std::string(fault.label) + ": " + cudaGetErrorString(cudaErrorInvalidValue));
    } else {
      EXPECT_NE(printed.error, "");
    }
    // No total line is printed: the failure ends the settling before its summary.
    EXPECT_EQ(printed.out.find("ntt-autotune-total"), std::string::npos);
    cudaStreamCaptureStatus capture = cudaStreamCaptureStatusActive;
    EXPECT_EQ(cudaStreamIsCapturing(small.run.stream, &capture), cudaSuccess);
    EXPECT_EQ(capture, cudaStreamCaptureStatusNone) << "no capture is left open";
  }
  // Once the run is released, no buffer, event, graph or executable graph may remain.
  tavik::test::expect_no_live_device_resources();
  // A failed tuning leaves the cache folder without any entry.
  EXPECT_TRUE(cache_names().empty());
}

// cudaMemcpy: 2 per reset (the warm-up's and 3 + 5 sweeps of 2 measurements),
// so the restore copies are the 35th and 36th.
INSTANTIATE_TEST_SUITE_P(
    EveryWayOut, NttBlockTuningFault,
    ::testing::Values(
        TuningFault{"cudaGetDevice", 1, "autotune get device", "device"},
        TuningFault{"cudaGetDeviceProperties", 1, "autotune get device properties", "properties"},
        TuningFault{"cudaRuntimeGetVersion", 1, "autotune get runtime version", "runtime"},
        TuningFault{"cudaEventCreate", 2, "autotune create stop event", "second event"},
        TuningFault{"cudaStreamBeginCapture", 1, "autotune begin graph capture", "first capture"},
        TuningFault{"cudaLaunchKernel", 1, "", "a launch inside the first capture"},
        TuningFault{"cudaGraphInstantiate", 1, "autotune instantiate graph", "instantiation"},
        TuningFault{"cudaGraphLaunch", 3, "autotune launch warmup graph", "warm-up"},
        TuningFault{"cudaStreamEndCapture", 2, "autotune end graph capture", "product graph"},
        TuningFault{"cudaEventElapsedTime", 2, "autotune elapsed time", "second measurement"},
        TuningFault{"cudaGraphLaunch", 40, "autotune launch graph", "stage 2"},
        TuningFault{"cudaMemcpy", 35, "autotune restore residue0", "restore"},
        TuningFault{"cudaGraphExecDestroy", 1, "autotune destroy graph exec", "first exec"},
        TuningFault{"cudaGraphDestroy", 2, "autotune destroy graph", "second graph"},
        TuningFault{"cudaEventDestroy", 1, "autotune destroy stop event", "stop event"},
        TuningFault{"cudaEventDestroy", 2, "autotune destroy start event", "start event"}));

}  // namespace
