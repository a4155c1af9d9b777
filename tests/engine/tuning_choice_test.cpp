// The tuner's pure parts: candidate caps, the tuning-cache key text, the
// median, scores, finalists, the selected cap and the candidates field.
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "engine/ntt_block_candidates.h"
#include "engine/tune_results.h"
#include "engine/tuning_cache_key.h"

namespace {

using tavik::TuneResult;
using tavik::TuneWeights;

// One expected candidate list for an NTT length and multiprocessor count; reason labels the case.
struct CandidateCase {
  int ntt_length;
  int sm_count;
  std::vector<int> expected;
  const char* reason;
};

// Lets gtest print the reason when it names a failing parameter, instead of dumping the struct's
// bytes.
void PrintTo(const CandidateCase& c, std::ostream* out) { *out << c.reason; }

class NttBlockCandidates : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(NttBlockCandidates, AreCappedDistinctAndAscending) {
  const CandidateCase& c = GetParam();
  EXPECT_EQ(tavik::ntt_block_candidates(c.ntt_length, c.sm_count), c.expected);
}

// The rows show how the list is built. It holds 64, 128, 256 and the multiples 1, 2, 3, 4, 6, 8,
// 10 of sm_count. Each value is clamped to [1, cap], duplicates are dropped, and the list is
// ascending. For example, at length 16384 the cap is 32, every value clamps to 32, and only {32}
// remains. With sm_count 0, every multiple is 0 and becomes 1.
INSTANTIATE_TEST_SUITE_P(
    Table, NttBlockCandidates,
    ::testing::Values(
        CandidateCase{1 << 21,
                      170,
                      {64, 128, 170, 256, 340, 510, 680, 1020, 1360, 1700},
                      "170 multiprocessors at the longest length: ten candidates"},
        CandidateCase{1 << 21,
                      84,
                      {64, 84, 128, 168, 252, 256, 336, 504, 672, 840},
                      "84 multiprocessors: the multiples interleave with 64, 128, 256"},
        CandidateCase{1 << 21, 1, {1, 2, 3, 4, 6, 8, 10, 64, 128, 256}, "one multiprocessor"},
        CandidateCase{1 << 21, 0, {1, 64, 128, 256}, "no multiprocessors: raised to 1"},
        CandidateCase{8192, 8, {8, 16}, "cap 16 with 8 multiprocessors"},
        CandidateCase{8192, 16, {16}, "cap below every value: the cap alone"},
        CandidateCase{65536, 84, {64, 84, 128}, "cap 128"},
        CandidateCase{16384, 84, {32}, "the CPU device's facts at 100000 bits"},
        CandidateCase{2048, 1, {1, 2, 3, 4}, "cap 4 and one multiprocessor"},
        CandidateCase{1024, 1, {1, 2}, "the shortest length with cap 2"},
        CandidateCase{512, 84, {1}, "up to 513: cap 1"},
        CandidateCase{2, 84, {1}, "the shortest transform"}));

// The cap is (length/2 + 255) >> 8, that is length/512 rounded up; for example, 1024 gives 767 >>
// 8 = 2, and 2^21 gives 4096.
TEST(NttBlockCandidateCap, IsLengthOver512FromLength1024) {
  EXPECT_EQ(tavik::ntt_block_candidate_cap(2), 1);
  EXPECT_EQ(tavik::ntt_block_candidate_cap(513), 1);
  EXPECT_EQ(tavik::ntt_block_candidate_cap(514), 2) << "(257 + 255) >> 8";
  EXPECT_EQ(tavik::ntt_block_candidate_cap(1024), 2);
  EXPECT_EQ(tavik::ntt_block_candidate_cap(8192), 16);
  EXPECT_EQ(tavik::ntt_block_candidate_cap(65536), 128);
  EXPECT_EQ(tavik::ntt_block_candidate_cap(1 << 21), 4096);
}

// With cap 100, 300 clamps to 100 and -3 raises to 1. The later 0, which also becomes 1, and the
// second 64 are skipped because they are already present.
TEST(NttBlockCandidateCap, AddingKeepsTheFirstOccurrenceInOrder) {
  std::vector<int> candidates;
  for (int value : {64, 5, 64, 300, -3, 0, 7})
    tavik::add_ntt_block_candidate(candidates, value, 100);
  EXPECT_EQ(candidates, (std::vector<int>{64, 5, 100, 1, 7}));
}

// Fixed device facts for the cache-key tests. The key prints the uuid as lowercase hex pairs in
// byte order, and cc as major.minor.
tavik::TuningDeviceFacts sample_device() {
  tavik::TuningDeviceFacts device;
  device.uuid = {0x00, 0x01, 0x0a, 0x10, 0x7f, 0x80, 0xab, 0xff,
                 0x05, 0x50, 0xc3, 0x3c, 0x0f, 0xf0, 0x99, 0x00};
  device.major = 12;
  device.minor = 0;
  device.sm_count = 170;
  device.driver_version = 13010;
  device.runtime_version = 12080;
  return device;
}

// A shape at the longest transform length; its planned_multiplies and total_bits give the 111
// permille in the key.
tavik::TuningShape sample_shape() {
  tavik::TuningShape shape;
  shape.ntt_length = 1 << 21;
  shape.radix = 998244352;
  shape.active_limbs = 524288;
  shape.low = 524287;
  shape.high = 524289;
  shape.window_bits = 8;
  shape.total_bits = 15000001;
  shape.planned_multiplies = 1666667;
  shape.cuda_graphs = true;
  shape.b = 998244352;
  shape.n = 524287;
  shape.c = -1;
  return shape;
}

// The key is pipe-separated name=value pieces in fixed order. The build text is copied verbatim,
// spaces included, and the later pieces carry_segment=8 and global_radix16=1 do not come from the
// shape.
TEST(TuningCacheKey, IsTheTwentyPiecesInOrder) {
  EXPECT_EQ(tavik::tuning_cache_key_text("Sep  6 2026_22:38:50", sample_device(), sample_shape()),
            "schema=1|build=Sep  6 2026_22:38:50|uuid=00010a107f80abff0550c33c0ff09900|cc=12.0|"
            "sm=170|driver=13010|runtime=12080|len=2097152|radix=998244352|active=524288|"
            "low=524287|high=524289|window=8|total_bits=15000001|mul_ratio_permille=111|"
            "cuda_graphs=1|b=998244352|n=524287|c=-1|carry_segment=8|global_radix16=1");
}

// Booleans print as 0/1 and a positive c prints with no plus sign. rfind with position 0 tests
// that the key starts with the given prefix.
TEST(TuningCacheKey, GraphsOffAndAPositiveCChangeOnlyTheirPieces) {
  tavik::TuningShape shape = sample_shape();
  shape.cuda_graphs = false;
  shape.c = 1;
  const std::string key =
      tavik::tuning_cache_key_text("Jan 12 2027_01:02:03", sample_device(), shape);
  EXPECT_NE(key.find("|cuda_graphs=0|b="), std::string::npos) << key;
  EXPECT_NE(key.find("|c=1|carry_segment=8"), std::string::npos) << "no plus sign: " << key;
  EXPECT_EQ(key.rfind("schema=1|build=Jan 12 2027_01:02:03|uuid=", 0), 0u);
}

// Computes 1000*mul/total rounded half up; for example, 1666667000/15000001 is about 111.1, so it
// gives 111, and 50/100000 is exactly 0.5 permille, so it gives 1.
TEST(TuningCacheKey, MultiplyRatioRoundsHalfUp) {
  EXPECT_EQ(tavik::mul_ratio_permille(0, 100000), 0u);
  EXPECT_EQ(tavik::mul_ratio_permille(49, 100000), 0u) << "0.49 permille";
  EXPECT_EQ(tavik::mul_ratio_permille(50, 100000), 1u) << "0.5 permille rounds up";
  EXPECT_EQ(tavik::mul_ratio_permille(100000, 100000), 1000u);
  EXPECT_EQ(tavik::mul_ratio_permille(1666667, 15000001), 111u);
}

// The middle sample after sorting an odd-sized input; the caller's vector is left in its original
// order.
TEST(TuneResults, MedianIsTheMiddleSampleOfACopy) {
  const std::vector<double> samples{3.0, 1.0, 2.0};
  EXPECT_EQ(tavik::median_of_samples(samples), 2.0);
  EXPECT_EQ(samples, (std::vector<double>{3.0, 1.0, 2.0})) << "taken by value";
  EXPECT_EQ(tavik::median_of_samples({5.0, 1.0, 4.0, 2.0, 3.0}), 3.0);
  EXPECT_EQ(tavik::median_of_samples({0.5, 9.0, 0.5}), 0.5);
}

// The score is w0 * median(square) + w1 * median(mul). Here the medians are 0.5 and 2.0, so the
// score is 50020; faster scores 40000 + 20 = 40020.
TEST(TuneResults, ScoreWeighsSquaringsByBitsAndMultiplicationsByTheirCount) {
  const TuneResult result{64, {0.25, 9.0, 0.5}, {2.0, 1.0, 3.0}};
  EXPECT_EQ(tavik::tune_result_score(result, {100000, 10}), 100000 * 0.5 + 10 * 2.0);
  EXPECT_EQ(tavik::tune_result_score(result, {1, 0}), 0.5);
  const TuneResult faster{128, {0.4, 0.4, 0.4}, {2.0, 2.0, 2.0}};
  EXPECT_TRUE(tavik::tune_result_less(faster, result, {100000, 10}));
  EXPECT_FALSE(tavik::tune_result_less(result, faster, {100000, 10}));
  EXPECT_FALSE(tavik::tune_result_less(result, result, {100000, 10})) << "strictly below";
}

// Three equal samples make each median the given value, so scores are easy to compute by hand.
TuneResult flat(int blocks, double square, double mul) {
  return {blocks, {square, square, square}, {mul, mul, mul}};
}

// With weights 1000 and 10, the scores are 3010, 1010, 2010, 1010 and 2500. The best three indices
// are 1 and 3 (tied, in input order), then 2. With fewer than three results, all of them are
// returned, best first.
TEST(TuneResults, FinalistsAreTheThreeBestAndTiesKeepCapOrder) {
  const TuneWeights weights{1000, 10};
  const std::vector<TuneResult> results{flat(1, 3.0, 1.0), flat(2, 1.0, 1.0), flat(3, 2.0, 1.0),
                                        flat(4, 1.0, 1.0), flat(5, 0.5, 200.0)};
  EXPECT_EQ(tavik::tuning_finalists(results, weights), (std::vector<size_t>{1, 3, 2}))
      << "caps 2 and 4 tie and keep their order; cap 5 loses on its multiplications";
  const std::vector<TuneResult> two{flat(8, 2.0, 1.0), flat(16, 1.0, 1.0)};
  EXPECT_EQ(tavik::tuning_finalists(two, weights), (std::vector<size_t>{1, 0}));
}

// The scores are 101, 1010, 1010 and 2010. Only listed finalists compete, and on equal scores the
// smaller cap wins. The result starts at 64 and changes only for a score below infinity, so an
// all-infinite field returns 64 rather than the finalist's cap.
TEST(TuneResults, SelectionTakesTheBestFinalistAndTheSmallerCapOnATie) {
  const TuneWeights weights{1000, 10};
  const std::vector<TuneResult> results{flat(64, 0.1, 0.1), flat(128, 1.0, 1.0),
                                        flat(256, 1.0, 1.0), flat(512, 2.0, 1.0)};
  EXPECT_EQ(tavik::select_tuned_cap(results, {1, 2, 3}, weights), 128)
      << "cap 64 scores best but is no finalist; 128 and 256 tie";
  EXPECT_EQ(tavik::select_tuned_cap(results, {3}, weights), 512);
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(tavik::select_tuned_cap({flat(8, inf, 1.0)}, {0}, weights), 64)
      << "no score below infinity keeps the start value";
}

// Each entry is blocks:median square/median mul, each printed to three decimals, with * for a
// finalist. Entries follow the order of results, not the finalist order. For example, the five mul
// samples have median 0.0006, which prints as 0.001.
TEST(TuneResults, CandidatesFieldHasThreeDecimalsAndMarksFinalists) {
  const std::vector<TuneResult> results{
      {1, {0.1234, 0.9, 0.2}, {1.0, 1.0, 1.0}},
      {2, {1.2, 1.0, 1.1, 1.3, 1.4}, {0.0007, 0.0004, 0.0006, 0.0, 9.0}},
      {4, {12.34567, 12.34567, 12.34567}, {0.0, 0.0, 0.0}}};
  EXPECT_EQ(tavik::tuning_candidates_text(results, {1, 0}),
            "1:0.200/1.000*;2:1.200/0.001*;4:12.346/0.000");
  EXPECT_EQ(tavik::tuning_candidates_text({results[2]}, {0}), "4:12.346/0.000*");
}

}  // namespace
