// Stage kernels: each work item loads its 2^K points of one prime into
// registers, runs K levels there, writes them back in place, and then does
// the same for the other prime. A grid-stride loop makes the result
// independent of the grid.
#include <cuda_runtime.h>

#include <stdexcept>
#include <string>

#include "app/kernel_launch.h"
#include "ntt/ntt_butterflies.h"
#include "ntt/ntt_stage_kernels.h"

namespace tavik {

namespace {

// Work item i owns the points j*block_len + r + m*e, e = block_len >> K.
template <int K, ItemPass Pass>
TAVIK_DEVICE_INLINE void stage_pass(uint32_t* a0, uint32_t* a1, const uint32_t* const (&tw0)[K],
                                    const uint32_t* const (&tw1)[K], int block_len, int items,
                                    uint32_t scale0, uint32_t scale1) {
  const int first = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x +
                                     blockIdx.y * (gridDim.x * blockDim.x));
  const int stride = static_cast<int>(gridDim.x * blockDim.x * gridDim.y);
  const int e = block_len >> K;
  for (int i = first; i < items; i += stride) {
    const int j = i / e;
    const int r = i - j * e;
    const int base = j * block_len + r;
    transform_item<0, K, Pass>(a0 + base, e, tw0, r, scale0);
    transform_item<1, K, Pass>(a1 + base, e, tw1, r, scale1);
  }
}

// The passes have 1 to kMaxStagePassLevels levels; any other count would
// launch nothing.
[[noreturn]] void throw_unexpected_levels(const char* launcher, int pass_levels) {
  throw std::runtime_error(std::string(launcher) + ": no stage kernel for a pass of " +
                           std::to_string(pass_levels) + " levels");
}

}  // namespace

// Twiddle parameters come in (prime 0, prime 1) pairs in the pass's level order.

__global__ void ntt_stage_2_dif_mont_kernel(uint32_t* a0, uint32_t* a1, const uint32_t* t1p0,
                                            const uint32_t* t1p1, int block_len, int items) {
  const uint32_t* const tw0[] = {t1p0};
  const uint32_t* const tw1[] = {t1p1};
  stage_pass<1, ItemPass::forward>(a0, a1, tw0, tw1, block_len, items, 0, 0);
}

__global__ void ntt_stage2_2_dif_mont_kernel(uint32_t* a0, uint32_t* a1, const uint32_t* t1p0,
                                             const uint32_t* t1p1, const uint32_t* t2p0,
                                             const uint32_t* t2p1, int block_len, int items) {
  const uint32_t* const tw0[] = {t1p0, t2p0};
  const uint32_t* const tw1[] = {t1p1, t2p1};
  stage_pass<2, ItemPass::forward>(a0, a1, tw0, tw1, block_len, items, 0, 0);
}

__global__ void ntt_stage3_2_dif_mont_kernel(uint32_t* a0, uint32_t* a1, const uint32_t* t1p0,
                                             const uint32_t* t1p1, const uint32_t* t2p0,
                                             const uint32_t* t2p1, const uint32_t* t3p0,
                                             const uint32_t* t3p1, int block_len, int items) {
  const uint32_t* const tw0[] = {t1p0, t2p0, t3p0};
  const uint32_t* const tw1[] = {t1p1, t2p1, t3p1};
  stage_pass<3, ItemPass::forward>(a0, a1, tw0, tw1, block_len, items, 0, 0);
}

__global__ void ntt_stage4_2_dif_mont_kernel(uint32_t* a0, uint32_t* a1, const uint32_t* t1p0,
                                             const uint32_t* t1p1, const uint32_t* t2p0,
                                             const uint32_t* t2p1, const uint32_t* t3p0,
                                             const uint32_t* t3p1, const uint32_t* t4p0,
                                             const uint32_t* t4p1, int block_len, int items) {
  const uint32_t* const tw0[] = {t1p0, t2p0, t3p0, t4p0};
  const uint32_t* const tw1[] = {t1p1, t2p1, t3p1, t4p1};
  stage_pass<4, ItemPass::forward>(a0, a1, tw0, tw1, block_len, items, 0, 0);
}

__global__ void ntt_stage_2_mont_kernel(uint32_t* a0, uint32_t* a1, const uint32_t* t1p0,
                                        const uint32_t* t1p1, int block_len, int items) {
  const uint32_t* const tw0[] = {t1p0};
  const uint32_t* const tw1[] = {t1p1};
  stage_pass<1, ItemPass::inverse>(a0, a1, tw0, tw1, block_len, items, 0, 0);
}

__global__ void ntt_stage2_2_mont_kernel(uint32_t* a0, uint32_t* a1, const uint32_t* t1p0,
                                         const uint32_t* t1p1, const uint32_t* t2p0,
                                         const uint32_t* t2p1, int block_len, int items) {
  const uint32_t* const tw0[] = {t1p0, t2p0};
  const uint32_t* const tw1[] = {t1p1, t2p1};
  stage_pass<2, ItemPass::inverse>(a0, a1, tw0, tw1, block_len, items, 0, 0);
}

__global__ void ntt_stage3_2_dit_mont_kernel(uint32_t* a0, uint32_t* a1, const uint32_t* t1p0,
                                             const uint32_t* t1p1, const uint32_t* t2p0,
                                             const uint32_t* t2p1, const uint32_t* t3p0,
                                             const uint32_t* t3p1, int block_len, int items) {
  const uint32_t* const tw0[] = {t1p0, t2p0, t3p0};
  const uint32_t* const tw1[] = {t1p1, t2p1, t3p1};
  stage_pass<3, ItemPass::inverse>(a0, a1, tw0, tw1, block_len, items, 0, 0);
}

__global__ void ntt_stage4_2_dit_mont_kernel(uint32_t* a0, uint32_t* a1, const uint32_t* t1p0,
                                             const uint32_t* t1p1, const uint32_t* t2p0,
                                             const uint32_t* t2p1, const uint32_t* t3p0,
                                             const uint32_t* t3p1, const uint32_t* t4p0,
                                             const uint32_t* t4p1, int block_len, int items) {
  const uint32_t* const tw0[] = {t1p0, t2p0, t3p0, t4p0};
  const uint32_t* const tw1[] = {t1p1, t2p1, t3p1, t4p1};
  stage_pass<4, ItemPass::inverse>(a0, a1, tw0, tw1, block_len, items, 0, 0);
}

__global__ void ntt_stage_2_mont_scaled_kernel(uint32_t* a0, uint32_t* a1, const uint32_t* t1p0,
                                               const uint32_t* t1p1, int block_len, int items,
                                               uint32_t inverse_scale0, uint32_t inverse_scale1) {
  const uint32_t* const tw0[] = {t1p0};
  const uint32_t* const tw1[] = {t1p1};
  stage_pass<1, ItemPass::inverse_scaled>(a0, a1, tw0, tw1, block_len, items, inverse_scale0,
                                          inverse_scale1);
}

__global__ void ntt_stage2_2_mont_scaled_kernel(uint32_t* a0, uint32_t* a1, const uint32_t* t1p0,
                                                const uint32_t* t1p1, const uint32_t* t2p0,
                                                const uint32_t* t2p1, int block_len, int items,
                                                uint32_t inverse_scale0, uint32_t inverse_scale1) {
  const uint32_t* const tw0[] = {t1p0, t2p0};
  const uint32_t* const tw1[] = {t1p1, t2p1};
  stage_pass<2, ItemPass::inverse_scaled>(a0, a1, tw0, tw1, block_len, items, inverse_scale0,
                                          inverse_scale1);
}

__global__ void ntt_stage3_2_dit_mont_scaled_kernel(
    uint32_t* a0, uint32_t* a1, const uint32_t* t1p0, const uint32_t* t1p1, const uint32_t* t2p0,
    const uint32_t* t2p1, const uint32_t* t3p0, const uint32_t* t3p1, int block_len, int items,
    uint32_t inverse_scale0, uint32_t inverse_scale1) {
  const uint32_t* const tw0[] = {t1p0, t2p0, t3p0};
  const uint32_t* const tw1[] = {t1p1, t2p1, t3p1};
  stage_pass<3, ItemPass::inverse_scaled>(a0, a1, tw0, tw1, block_len, items, inverse_scale0,
                                          inverse_scale1);
}

__global__ void ntt_stage4_2_dit_mont_scaled_kernel(
    uint32_t* a0, uint32_t* a1, const uint32_t* t1p0, const uint32_t* t1p1, const uint32_t* t2p0,
    const uint32_t* t2p1, const uint32_t* t3p0, const uint32_t* t3p1, const uint32_t* t4p0,
    const uint32_t* t4p1, int block_len, int items, uint32_t inverse_scale0,
    uint32_t inverse_scale1) {
  const uint32_t* const tw0[] = {t1p0, t2p0, t3p0, t4p0};
  const uint32_t* const tw1[] = {t1p1, t2p1, t3p1, t4p1};
  stage_pass<4, ItemPass::inverse_scaled>(a0, a1, tw0, tw1, block_len, items, inverse_scale0,
                                          inverse_scale1);
}

void launch_ntt_stage_dif_mont(int pass_levels, NttLaunchShape shape, cudaStream_t stream,
                               uint32_t* a0, uint32_t* a1, const StageTwiddles& twiddles,
                               int block_len, int items) {
  const dim3 grid(shape.grid_x, shape.grid_y), block(shape.block_x);
  const uint32_t* const* p = twiddles.prime0;
  const uint32_t* const* q = twiddles.prime1;
  switch (pass_levels) {
    case 1:
      TAVIK_LAUNCH(ntt_stage_2_dif_mont_kernel, grid, block, stream, a0, a1, p[0], q[0], block_len,
                   items);
      break;
    case 2:
      TAVIK_LAUNCH(ntt_stage2_2_dif_mont_kernel, grid, block, stream, a0, a1, p[0], q[0], p[1],
                   q[1], block_len, items);
      break;
    case 3:
      TAVIK_LAUNCH(ntt_stage3_2_dif_mont_kernel, grid, block, stream, a0, a1, p[0], q[0], p[1],
                   q[1], p[2], q[2], block_len, items);
      break;
    case 4:
      TAVIK_LAUNCH(ntt_stage4_2_dif_mont_kernel, grid, block, stream, a0, a1, p[0], q[0], p[1],
                   q[1], p[2], q[2], p[3], q[3], block_len, items);
      break;
    default:
      throw_unexpected_levels("launch_ntt_stage_dif_mont", pass_levels);
  }
}

void launch_ntt_stage_dit_mont(int pass_levels, NttLaunchShape shape, cudaStream_t stream,
                               uint32_t* a0, uint32_t* a1, const StageTwiddles& twiddles,
                               int block_len, int items) {
  const dim3 grid(shape.grid_x, shape.grid_y), block(shape.block_x);
  const uint32_t* const* p = twiddles.prime0;
  const uint32_t* const* q = twiddles.prime1;
  switch (pass_levels) {
    case 1:
      TAVIK_LAUNCH(ntt_stage_2_mont_kernel, grid, block, stream, a0, a1, p[0], q[0], block_len,
                   items);
      break;
    case 2:
      TAVIK_LAUNCH(ntt_stage2_2_mont_kernel, grid, block, stream, a0, a1, p[0], q[0], p[1], q[1],
                   block_len, items);
      break;
    case 3:
      TAVIK_LAUNCH(ntt_stage3_2_dit_mont_kernel, grid, block, stream, a0, a1, p[0], q[0], p[1],
                   q[1], p[2], q[2], block_len, items);
      break;
    case 4:
      TAVIK_LAUNCH(ntt_stage4_2_dit_mont_kernel, grid, block, stream, a0, a1, p[0], q[0], p[1],
                   q[1], p[2], q[2], p[3], q[3], block_len, items);
      break;
    default:
      throw_unexpected_levels("launch_ntt_stage_dit_mont", pass_levels);
  }
}

void launch_ntt_stage_dit_mont_scaled(int pass_levels, NttLaunchShape shape, cudaStream_t stream,
                                      uint32_t* a0, uint32_t* a1, const StageTwiddles& twiddles,
                                      int block_len, int items, uint32_t inverse_scale0,
                                      uint32_t inverse_scale1) {
  const dim3 grid(shape.grid_x, shape.grid_y), block(shape.block_x);
  const uint32_t* const* p = twiddles.prime0;
  const uint32_t* const* q = twiddles.prime1;
  switch (pass_levels) {
    case 1:
      TAVIK_LAUNCH(ntt_stage_2_mont_scaled_kernel, grid, block, stream, a0, a1, p[0], q[0],
                   block_len, items, inverse_scale0, inverse_scale1);
      break;
    case 2:
      TAVIK_LAUNCH(ntt_stage2_2_mont_scaled_kernel, grid, block, stream, a0, a1, p[0], q[0], p[1],
                   q[1], block_len, items, inverse_scale0, inverse_scale1);
      break;
    case 3:
      TAVIK_LAUNCH(ntt_stage3_2_dit_mont_scaled_kernel, grid, block, stream, a0, a1, p[0], q[0],
                   p[1], q[1], p[2], q[2], block_len, items, inverse_scale0, inverse_scale1);
      break;
    case 4:
      TAVIK_LAUNCH(ntt_stage4_2_dit_mont_scaled_kernel, grid, block, stream, a0, a1, p[0], q[0],
                   p[1], q[1], p[2], q[2], p[3], q[3], block_len, items, inverse_scale0,
                   inverse_scale1);
      break;
    default:
      throw_unexpected_levels("launch_ntt_stage_dit_mont_scaled", pass_levels);
  }
}

}  // namespace tavik
