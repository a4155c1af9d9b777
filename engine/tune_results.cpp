/*
 * Scores measured block caps by the estimated time of the whole exponentiation and picks the best.
 * A cap's score is its median squaring time times the squaring count, plus its median multiply
 * time times the multiply count. The finalists are the three lowest scores and the selected cap is
 * the best finalist. The text form lists every cap with the finalists starred.
 */
#include "engine/tune_results.h"

#include <algorithm>
#include <iomanip>
#include <limits>
#include <numeric>
#include <sstream>

namespace tavik {

namespace {

bool is_finalist(const std::vector<size_t>& finalists, size_t index) {
  return std::find(finalists.begin(), finalists.end(), index) != finalists.end();
}

}  // namespace

double median_of_samples(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  // For 4 samples this is element 2, the upper of the two middle values.
  return samples[samples.size() / 2];
}

double tune_result_score(const TuneResult& result, const TuneWeights& weights) {
  return static_cast<double>(weights.total_bits) * median_of_samples(result.square_ms) +
         static_cast<double>(weights.multiplies) * median_of_samples(result.mul_ms);
}

bool tune_result_less(const TuneResult& a, const TuneResult& b, const TuneWeights& weights) {
  return tune_result_score(a, weights) < tune_result_score(b, weights);
}

std::vector<size_t> tuning_finalists(const std::vector<TuneResult>& results,
                                     const TuneWeights& weights) {
  std::vector<size_t> order(results.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return tune_result_less(results[a], results[b], weights);
  });
  // With fewer than three results, every result is a finalist.
  order.resize(std::min<size_t>(3, order.size()));
  return order;
}

int select_tuned_cap(const std::vector<TuneResult>& results, const std::vector<size_t>& finalists,
                     const TuneWeights& weights) {
  double best = std::numeric_limits<double>::infinity();
  int selected = 64;
  for (size_t i = 0; i < results.size(); ++i) {
    if (!is_finalist(finalists, i)) continue;
    const double score = tune_result_score(results[i], weights);
    // best > score is false for a NaN score, so NaN is never selected.
    if (best > score) {
      best = score;
      selected = results[i].blocks;
    }
  }
  return selected;
}

std::string tuning_candidates_text(const std::vector<TuneResult>& results,
                                   const std::vector<size_t>& finalists) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(3);
  for (size_t i = 0; i < results.size(); ++i) {
    if (i != 0) text << ";";
    // For example "128:1.250/2.500*".
    text << results[i].blocks << ":" << median_of_samples(results[i].square_ms) << "/"
         << median_of_samples(results[i].mul_ms);
    if (is_finalist(finalists, i)) text << "*";
  }
  return text.str();
}

}  // namespace tavik
