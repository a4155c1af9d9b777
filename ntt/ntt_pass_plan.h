// How the levels of a transform are grouped into launches; the same plan
// serves the forward driver (passes from the top level down, then the tile)
// and the inverse driver (tile first, then the passes from the bottom up).
#pragma once

#include <vector>

namespace tavik {

struct NttPassPlan {
  int tile_levels = 0;           // 11 when ntt_log2 > 10, else 0
  std::vector<int> pass_levels;  // levels per stage pass: 4, 3, 2 or 1
};

NttPassPlan plan_ntt_passes(int ntt_log2);

}  // namespace tavik
