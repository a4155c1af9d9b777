// Grids and blocks of the NTT launches under the block cap `ntt_blocks`,
// which is read anew at every call.
#pragma once

namespace tavik {

inline constexpr int kNttThreadsPerBlock = 256;
inline constexpr int ntt_tile_points = 2048;
inline constexpr int kNttTileLevels = 11;

// One-dimensional launch shape; grid.z and the block's y and z are 1.
struct NttLaunchShape {
  unsigned grid_x = 1;
  unsigned grid_y = 1;
  unsigned block_x = kNttThreadsPerBlock;
};

// The current ntt_blocks of the process-wide settings.
int ntt_block_limit();

// min(ntt_block_limit(), max(1, ceil(work / per_block))).
int limited_ntt_grid_y(int work, int per_block);

// Stage kernels: grid (1, limited_ntt_grid_y(items, 256), 1).
NttLaunchShape ntt_stage_shape(int items);

// Tile kernels: grid (max(1, min(cap, tiles)), 1, 1).
NttLaunchShape ntt_tile_shape(int tiles);

// Element-wise kernels: one thread per element, not capped.
NttLaunchShape ntt_elementwise_shape(int elements);

}  // namespace tavik
