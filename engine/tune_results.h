// Samples of one measured block cap, their scores, the finalists of the
// first stage and the choice among them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavik {

struct TuneResult {
  int blocks = 0;
  std::vector<double> square_ms;  // milliseconds per squaring, one per measurement
  std::vector<double> mul_ms;     // the same for multiplications by the witness
};

// What the whole exponentiation does: total_bits squarings and
// multiplies = planned + setup multiplications.
struct TuneWeights {
  uint64_t total_bits = 0;
  uint64_t multiplies = 0;
};

// Element size/2 of the sorted samples: the middle one of 3 or 5. The
// samples must not be empty.
double median_of_samples(std::vector<double> samples);

// The estimated time of the exponentiation in milliseconds.
double tune_result_score(const TuneResult& result, const TuneWeights& weights);

bool tune_result_less(const TuneResult& a, const TuneResult& b, const TuneWeights& weights);

// Indices of the min(3, n) best results by score; equal scores keep
// ascending cap order.
std::vector<size_t> tuning_finalists(const std::vector<TuneResult>& results,
                                     const TuneWeights& weights);

// The finalist with the strictly lowest score, the smaller cap on a tie;
// 64 when no score is below infinity.
int select_tuned_cap(const std::vector<TuneResult>& results, const std::vector<size_t>& finalists,
                     const TuneWeights& weights);

// "blocks:square/mul" per result in candidate order, joined by ";", the
// medians with 3 decimals and "*" after each finalist.
std::string tuning_candidates_text(const std::vector<TuneResult>& results,
                                   const std::vector<size_t>& finalists);

}  // namespace tavik
