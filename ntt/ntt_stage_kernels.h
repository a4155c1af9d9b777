// Launchers of the stage kernels: one pass of 1 to 4 consecutive levels on
// both primes, in place, under the grid and block the caller chose. Any
// other pass_levels throws std::runtime_error and launches nothing.
#pragma once

#include <cuda_runtime_api.h>

#include <cstdint>

#include "ntt/ntt_launch_geometry.h"

namespace tavik {

inline constexpr int kMaxStagePassLevels = 4;

// Twiddle pointers of one pass in the pass's level order (forward: from the
// top level down; inverse: from the bottom level up), each at the first
// entry of its level.
struct StageTwiddles {
  const uint32_t* prime0[kMaxStagePassLevels] = {};
  const uint32_t* prime1[kMaxStagePassLevels] = {};
};

// Forward (DIF) pass of pass_levels levels whose top level has blocks of
// block_len points; items = ntt_length >> pass_levels.
void launch_ntt_stage_dif_mont(int pass_levels, NttLaunchShape shape, cudaStream_t stream,
                               uint32_t* a0, uint32_t* a1, const StageTwiddles& twiddles,
                               int block_len, int items);

// Inverse (DIT) pass; otherwise as the forward one.
void launch_ntt_stage_dit_mont(int pass_levels, NttLaunchShape shape, cudaStream_t stream,
                               uint32_t* a0, uint32_t* a1, const StageTwiddles& twiddles,
                               int block_len, int items);

// Inverse pass that then multiplies every point by the plain factor of its
// prime, which takes the values out of Montgomery form.
void launch_ntt_stage_dit_mont_scaled(int pass_levels, NttLaunchShape shape, cudaStream_t stream,
                                      uint32_t* a0, uint32_t* a1, const StageTwiddles& twiddles,
                                      int block_len, int items, uint32_t inverse_scale0,
                                      uint32_t inverse_scale1);

}  // namespace tavik
