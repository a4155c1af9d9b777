// The NTT block caps a test measures: the usual caps and multiples of the
// multiprocessor count, none above what the transform length can use.
#pragma once

#include <vector>

namespace tavik {

// 1 up to length 513, else ((length >> 1) + 255) >> 8: length / 512 for the
// power-of-two lengths from 1024 up.
int ntt_block_candidate_cap(int ntt_length);

// Appends min(value, cap), raised to 1, unless it is already there.
void add_ntt_block_candidate(std::vector<int>& candidates, int value, int cap);

// 64, 128, 256 and sm_count times 1, 2, 3, 4, 6, 8 and 10, capped, distinct
// and ascending; at most 10 of them.
std::vector<int> ntt_block_candidates(int ntt_length, int sm_count);

}  // namespace tavik
