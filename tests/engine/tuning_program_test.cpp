// --check of 100000 exponent bits as a user runs it, stopped by
// TAVIK_DIAGNOSTIC_STOP_BITS shortly after the block cap is settled: the cap
// measured and stored, taken from the cache, measured again once the entry
// is too old or the cache is off, forced, skipped one bit below, and the
// same prefix checksum whatever the cap. Each run has its own cache folder.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/engine/check_harness.h"
#include "tests/support/device_report.h"
#include "tests/support/run_program.h"
#include "tuning_cache/tuning_cache_entry.h"
#include "tuning_cache/tuning_cache_hash.h"

namespace {

using tavik::test::cpp_int;
using tavik::test::lines_starting_with;
using tavik::test::ProgramResult;

// N - 1 = 2^99999 has exactly 100000 bits: the shortest exponent that tunes.
// On the CPU device its transform length of 16384 leaves the one candidate 32.
const char* const kTuned = "1*2^99999+1";
// One bit shorter.
const char* const kShort = "1*2^99998+1";

// The walk stops at its first step past 64 bits: the top window and 64
// squarings.
const std::map<std::string, std::string> kStopEarly{{"TAVIK_DIAGNOSTIC_STOP_BITS", "64"}};

// The measured line must list exactly one candidate, 32, as two three-decimal figures joined by a
// slash and followed by a literal asterisk, then select 32. sm_count=84 and ntt_length=16384 are
// literals, so every measuring test depends on them.
const std::regex kMeasuredLine(
    "ntt-autotune: sm_count=84, ntt_length=16384, candidates=32:[0-9]+\\.[0-9]{3}/[0-9]+\\.[0-9]{3}"
    "\\*, selected=32, calibration_s=[0-9]+\\.[0-9]{3}");

// The cache word is pasted into the pattern unescaped, so callers pass plain words such as
// "stored" or "disabled". Seconds may have any number of integer digits but exactly three
// decimals.
std::regex total_line(const std::string& cache) {
  return std::regex("ntt-autotune-total: seconds=[0-9]+\\.[0-9]{3}, cache=" + cache);
}

// The pipes are escaped because a bare | means alternation in a regex. Only build is a pattern:
// three letters, a space-padded two-digit number, four digits, an underscore, then hh:mm:ss. Every
// other field is literal, and total_bits=100000 with n=99999 ties the key to kTuned.
const std::regex kKey(
    "schema=1\\|build=[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}_[0-9]{2}:[0-9]{2}:[0-9]{2}"
    "\\|uuid=544156494b2d4350552d444556494345\\|cc=8\\.6\\|sm=84\\|driver=13000\\|runtime=13000"
    "\\|len=16384\\|radix=65536\\|active=6250\\|low=6249\\|high=6251\\|window=1"
    "\\|total_bits=100000\\|mul_ratio_permille=0\\|cuda_graphs=1\\|b=2\\|n=99999\\|c=1"
    "\\|carry_segment=8\\|global_radix16=1");

// The lines a tuning prints: one line, or the measurement and the total.
std::vector<std::string> tuning_lines(const std::string& out) {
  // Matching on the prefix also picks up "ntt-autotune-total". A measuring run therefore yields
  // two lines in output order, and a cache hit, skip or forced cap yields one.
  return lines_starting_with(out, "ntt-autotune");
}

// "gpu-prefix-checksum: ..." from 2^(the top `bits` bits of N - 1) mod N by powm.
std::string expected_prefix_line(const std::string& out, unsigned n) {
  // With any other count it returns a text holding the whole output and more. The caller's find of
  // that text in the output can never succeed, and the failure message then shows the output.
  const std::vector<std::string> lines = lines_starting_with(out, "gpu-prefix-checksum: bits=");
  if (lines.size() != 1) return "one prefix-checksum line in: " + out;
  const unsigned bits =
      std::stoul(lines[0].substr(std::string("gpu-prefix-checksum: bits=").size()));
  const unsigned total_bits = n + 1;
  const cpp_int n_value = (cpp_int(1) << n) + 1;
  // N - 1 = 2^n has n + 1 bits, so shifting off the low total_bits - bits leaves 2^(bits - 1). For
  // n = 99999 and a printed bits of 65, 99935 bits are shifted away, leaving 2^64.
  const cpp_int prefix = (n_value - 1) >> (total_bits - bits);
  return "gpu-prefix-checksum: bits=" + std::to_string(bits) + ", checksum=" +
         tavik::test::checksum_text(boost::multiprecision::powm(cpp_int(2), prefix, n_value));
}

// Each test gets a fresh scratch folder from mkdtemp. The cache folder is only a path under it
// that the fixture never creates, so its existence shows whether the program wrote there.
class TuningProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "tavik_tuning_program_XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs the writable buffer of a
    // non-const string. A failed ASSERT here ends the test before its body runs.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
  }

  std::string cache_folder() const { return (scratch_ / "cache").string(); }

  // --check and the expression are appended after the caller's options. map::insert keeps any key
  // the caller already set, so a caller's own TAVIK_DIAGNOSTIC_STOP_BITS would win over
  // kStopEarly.
  ProgramResult check(std::vector<std::string> options, const char* expression,
                      std::map<std::string, std::string> env = {}) {
    options.insert(options.end(), {"--check", expression});
    env.insert(kStopEarly.begin(), kStopEarly.end());
    return tavik::test::run_program(options, env);
  }

  std::vector<std::filesystem::path> cache_files() const {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // With the error_code overload, a missing folder gives an end iterator instead of throwing. A
    // cache folder that was never created therefore yields an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(cache_folder(), error)) {
      files.push_back(entry.path());
    }
    return files;
  }

  std::vector<std::string> only_entry_lines() const {
    const std::vector<std::filesystem::path> files = cache_files();
    if (files.size() != 1) return {};
    std::ifstream in(files[0], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return tavik::test::split_lines(text.str());
  }

  std::filesystem::path scratch_;
};

// Each full tuning of this size takes some 3000 operations of a few ms each.
class TuningProgramLong : public TuningProgram {};

TEST_F(TuningProgramLong, MeasuresStoresThenHitsAndMeasuresAgainOnceTheEntryIsTooOld) {
  const std::vector<std::string> folder{"--tuning-cache-dir", cache_folder()};
  const std::time_t before_first = std::time(nullptr);
  const ProgramResult first = check(folder, kTuned);
  ASSERT_EQ(first.exit_status, 0) << first.err;
  std::vector<std::string> lines = tuning_lines(first.out);
  ASSERT_EQ(lines.size(), 2u) << first.out;
  EXPECT_TRUE(std::regex_match(lines[0], kMeasuredLine)) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], total_line("stored"))) << lines[1];
  // Computed once from the first run and reused to show that cache hits and remeasurement print
  // the same checksum.
  const std::string prefix_line = expected_prefix_line(first.out, 99999);
  EXPECT_NE(first.out.find(prefix_line + "\n"), std::string::npos)
      << "the residue pair was back at its start value for the walk: " << first.out;

  const std::vector<std::string> entry = only_entry_lines();
  ASSERT_EQ(entry.size(), 5u);
  EXPECT_GE(std::stoll(entry[1]), before_first);
  EXPECT_EQ(entry[2], "32");
  EXPECT_TRUE(std::regex_match(entry[3], kKey)) << entry[3];
  // The file name is the hash of the key line plus .txt, so the entry can be found from the key
  // alone.
  EXPECT_EQ(cache_files()[0].filename(), tavik::tuning_cache_hash_text(entry[3]) + ".txt");

  const ProgramResult second = check(folder, kTuned);
  ASSERT_EQ(second.exit_status, 0) << second.err;
  lines = tuning_lines(second.out);
  ASSERT_EQ(lines.size(), 1u) << second.out;
  // age_h=0\.00[0-9] means an age under 0.01 hours, that is, under 36 seconds between the store
  // and this run.
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex("ntt-autotune: cache-hit, sm_count=84, ntt_length=16384, selected=32, "
                           "age_h=0\\.00[0-9]")))
      << lines[0];
  EXPECT_NE(second.out.find(prefix_line + "\n"), std::string::npos) << second.out;

  // Two hours old: young enough for a limit of 3 hours, too old for 2.
  const std::string body =
      tavik::tuning_cache_entry_body(std::to_string(std::time(nullptr) - 7200), "32", entry[3]);
  // Rewrites the entry in the layout read above: the magic line, then a body dated 7200 s back
  // that keeps the stored cap and key, then the hash of that new body.
  std::ofstream(cache_files()[0], std::ios::binary | std::ios::trunc)
      << tavik::kTuningCacheMagic << "\n"
      << body << tavik::tuning_cache_hash_text(body) << "\n";
  std::vector<std::string> three_hours = folder;
  three_hours.insert(three_hours.end(), {"--tuning-cache-max-age-hours", "3"});
  const ProgramResult aged = check(three_hours, kTuned);
  ASSERT_EQ(aged.exit_status, 0) << aged.err;
  EXPECT_TRUE(std::regex_match(tuning_lines(aged.out).at(0),
                               std::regex("ntt-autotune: cache-hit, .*, age_h=2\\.00[0-9]")))
      << aged.out;

  std::vector<std::string> two_hours = folder;
  two_hours.insert(two_hours.end(), {"--tuning-cache-max-age-hours", "2"});
  // The renewed entry must carry a time no earlier than this, not the one set two hours back.
  const std::time_t before_refresh = std::time(nullptr);
  const ProgramResult refreshed = check(two_hours, kTuned);
  ASSERT_EQ(refreshed.exit_status, 0) << refreshed.err;
  lines = tuning_lines(refreshed.out);
  ASSERT_EQ(lines.size(), 2u) << refreshed.out;
  EXPECT_TRUE(std::regex_match(lines[0], kMeasuredLine)) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], total_line("stored"))) << lines[1];
  EXPECT_NE(refreshed.out.find(prefix_line + "\n"), std::string::npos) << refreshed.out;
  const std::vector<std::string> renewed = only_entry_lines();
  ASSERT_EQ(renewed.size(), 5u);
  EXPECT_GE(std::stoll(renewed[1]), before_refresh) << "the new measurement replaced the entry";
  // The key is unchanged, so the same file was replaced; a second file would already have made
  // only_entry_lines return nothing.
  EXPECT_EQ(renewed[3], entry[3]);
}

// "<folder>" in options or env stands for the per-test cache folder. That folder's path exists
// only after SetUp, so the test body patches it into each parameter.
struct DisabledCache {
  std::vector<std::string> options;
  std::map<std::string, std::string> env;
  const char* reason;
};

class TuningProgramLongDisabledCache : public TuningProgram,
                                       public ::testing::WithParamInterface<DisabledCache> {};

// gtest calls this overload to print a parameter, so failures show the reason instead of raw
// bytes.
void PrintTo(const DisabledCache& c, std::ostream* out) { *out << c.reason; }

TEST_P(TuningProgramLongDisabledCache, MeasuresWithoutStoring) {
  DisabledCache c = GetParam();
  // The folder is named, and must still not be created.
  for (std::string& option : c.options) {
    if (option == "<folder>") option = cache_folder();
  }
  for (auto& [name, value] : c.env) {
    if (value == "<folder>") value = cache_folder();
  }
  const ProgramResult result = check(c.options, kTuned, c.env);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const std::vector<std::string> lines = tuning_lines(result.out);
  ASSERT_EQ(lines.size(), 2u) << result.out;
  EXPECT_TRUE(std::regex_match(lines[0], kMeasuredLine)) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], total_line("disabled"))) << lines[1];
  EXPECT_FALSE(std::filesystem::exists(cache_folder()));
  EXPECT_NE(result.out.find(expected_prefix_line(result.out, 99999) + "\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BothSwitches, TuningProgramLongDisabledCache,
                         ::testing::Values(DisabledCache{{"--tuning-cache-dir", "<folder>",
                                                          "--no-tuning-cache"},
                                                         {},
                                                         "--no-tuning-cache after the folder"},
                                           DisabledCache{{},
                                                         {{"TAVIK_DISABLE_TUNING_CACHE", "1"},
                                                          {"TAVIK_TUNING_CACHE_DIR", "<folder>"}},
                                                         "TAVIK_DISABLE_TUNING_CACHE"}));

TEST_F(TuningProgram, AForcedCapSkipsTuningAndLeavesTheChecksumAsItIs) {
  // The caps are one below and one above the tuned 32, plus one that is not a power of two. Each
  // run must print only the forced line and still match the checksum computed by powm.
  for (const char* cap : {"1", "7", "4096"}) {
    SCOPED_TRACE(cap);
    const ProgramResult result =
        check({"--force-ntt-blocks", cap, "--tuning-cache-dir", cache_folder()}, kTuned);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(tuning_lines(result.out),
              std::vector<std::string>{std::string("ntt-autotune: disabled by --force-ntt-blocks, "
                                                   "selected=") +
                                       cap});
    EXPECT_NE(result.out.find(expected_prefix_line(result.out, 99999) + "\n"), std::string::npos)
        << result.out;
  }
  EXPECT_FALSE(std::filesystem::exists(cache_folder()));
}

TEST_F(TuningProgram, OneBitShorterKeepsTheConfiguredCap) {
  // N - 1 = 2^99998 has 99999 bits, one under the 100000 that tuning needs, so no measurement runs
  // and no cache folder appears.
  const ProgramResult result = check({"--tuning-cache-dir", cache_folder()}, kShort);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(tuning_lines(result.out),
            std::vector<std::string>{
                "ntt-autotune: skipped for exponent shorter than 100000 bits, selected=64"});
  EXPECT_NE(result.out.find("exponent_bits=99999,"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(expected_prefix_line(result.out, 99998) + "\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(cache_folder()));
}

// The first graph launch of the warm-up fails: the events exist and a graph
// has been captured by then.
TEST_F(TuningProgram, AFailureDuringTuningReleasesEverythingAndStoresNothing) {
  // The CPU device writes its call counts and live-object counts to this file, which is read back
  // after the program exits.
  const std::string report = (scratch_ / "report.txt").string();
  const ProgramResult result =
      check({"--tuning-cache-dir", cache_folder()}, kTuned,
            {{"CPU_DEVICE_FAULT", "cudaGraphLaunch:1:1"}, {"CPU_DEVICE_REPORT", report}});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "error: autotune launch warmup graph: invalid argument\n");
  EXPECT_TRUE(tuning_lines(result.out).empty()) << result.out;
  // operator[] yields 0 for a missing call count, while at() throws on a missing live count and so
  // fails the test.
  std::map<std::string, uint64_t> counts = tavik::test::read_device_report(report);
  EXPECT_EQ(counts["calls cudaEventCreate"], 2u) << "both events existed";
  EXPECT_EQ(counts.at("live_buffers"), 0u);
  EXPECT_EQ(counts.at("live_events"), 0u);
  EXPECT_EQ(counts.at("live_graphs"), 0u);
  EXPECT_EQ(counts.at("live_graph_execs"), 0u);
  EXPECT_TRUE(cache_files().empty());
}

}  // namespace
