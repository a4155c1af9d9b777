/*
 * Computes launch shapes under the block cap, which ntt_block_limit reads from the settings on
 * every call, so a changed cap affects the next launch. Stage kernels spread over grid y, tile
 * kernels over grid x, and element-wise kernels are uncapped.
 */
#include "ntt/ntt_launch_geometry.h"

#include <algorithm>

#include "app/gpu_throttle_config.h"

namespace tavik {

int ntt_block_limit() { return gpu_throttle_config().ntt_blocks; }

int limited_ntt_grid_y(int work, int per_block) {
  const int blocks = (work + per_block - 1) / per_block;
  // For example, 65536 items at 256 per block give 256 blocks before the cap; zero work still
  // yields 1 block.
  return std::min(ntt_block_limit(), std::max(1, blocks));
}

NttLaunchShape ntt_stage_shape(int items) {
  NttLaunchShape shape;
  shape.grid_y = static_cast<unsigned>(limited_ntt_grid_y(items, kNttThreadsPerBlock));
  return shape;
}

NttLaunchShape ntt_tile_shape(int tiles) {
  NttLaunchShape shape;
  shape.grid_x = static_cast<unsigned>(std::max(1, std::min(ntt_block_limit(), tiles)));
  return shape;
}

NttLaunchShape ntt_elementwise_shape(int elements) {
  NttLaunchShape shape;
  shape.grid_x = static_cast<unsigned>((elements + kNttThreadsPerBlock - 1) / kNttThreadsPerBlock);
  return shape;
}

}  // namespace tavik
