/*
 * Builds the list of NTT block caps a tuning run measures. A cap derived from the transform length
 * bounds every candidate, each candidate is clamped into 1..cap and added only once, and the list
 * is sorted.
 */
#include "engine/ntt_block_candidates.h"

#include <algorithm>
#include <cstdint>

namespace tavik {

int ntt_block_candidate_cap(int ntt_length) {
  if (ntt_length <= 513) return 1;
  // For length 2048: (1024 + 255) >> 8 = 1279 >> 8 = 4, which is 2048 / 512.
  return ((ntt_length >> 1) + 255) >> 8;
}

void add_ntt_block_candidate(std::vector<int>& candidates, int value, int cap) {
  const int capped = std::max(std::min(value, cap), 1);
  if (std::find(candidates.begin(), candidates.end(), capped) == candidates.end()) {
    candidates.push_back(capped);
  }
}

std::vector<int> ntt_block_candidates(int ntt_length, int sm_count) {
  const int cap = ntt_block_candidate_cap(ntt_length);
  std::vector<int> candidates;
  for (int value : {64, 128, 256}) add_ntt_block_candidate(candidates, value, cap);
  for (int64_t factor : {1, 2, 3, 4, 6, 8, 10}) {
    // Widened so that no count of multiprocessors overflows; the cap bounds it anyway.
    const int64_t multiple = std::min<int64_t>(factor * sm_count, cap);
    add_ntt_block_candidate(candidates, static_cast<int>(multiple), cap);
  }
  std::sort(candidates.begin(), candidates.end());
  return candidates;
}

}  // namespace tavik
