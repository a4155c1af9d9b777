/*
 * Splits a transform's levels into an 11-level tile, when there are more than ten levels, and
 * stage passes of one to four levels.
 */
#include "ntt/ntt_pass_plan.h"

#include "ntt/ntt_launch_geometry.h"

namespace tavik {

NttPassPlan plan_ntt_passes(int ntt_log2) {
  NttPassPlan plan;
  plan.tile_levels = ntt_log2 > 10 ? kNttTileLevels : 0;
  int remaining = ntt_log2 - plan.tile_levels;
  // Radix 16 unless the levels split evenly into radix-8 passes.
  if (remaining >= 4 && remaining % 3 != 0) {
    // For example, 13 remaining levels give passes 4, 4, 4, 1, while 9 remaining levels skip this
    // loop and give 3, 3, 3.
    for (int n = remaining / 4; n > 0; --n) plan.pass_levels.push_back(4);
    remaining %= 4;
  }
  for (int levels = 3; levels >= 1; --levels) {
    for (; remaining >= levels; remaining -= levels) plan.pass_levels.push_back(levels);
  }
  return plan;
}

}  // namespace tavik
