/*
 * Runs the two-prime transforms as launch sequences on one stream, grouping levels by
 * plan_ntt_passes. The forward driver runs stage passes from the top level down and ends with the
 * 2048-point tile kernel. The inverse driver starts with the pointwise product, fused into the
 * tile kernel when the plan has a tile. It then runs stage passes upward and applies the inverse
 * scale in the last one. stage_twiddles turns per-level offsets into per-pass pointers.
 */
#include "ntt/ntt_drivers.h"

#include <stdexcept>
#include <string>

#include "app/cuda_check.h"
#include "ntt/ntt_launch_geometry.h"
#include "ntt/ntt_pass_plan.h"
#include "ntt/ntt_stage_kernels.h"
#include "ntt/ntt_tile_kernels.h"

namespace tavik {

namespace {

using StageLabels = const char* const[kMaxStagePassLevels];

// Entry levels - 1 labels a pass of that many levels.
constexpr StageLabels kForwardStageLabels = {
    "ntt_stage_2_dif_mont launch", "ntt_stage2_2_dif_mont launch", "ntt_stage3_2_dif_mont launch",
    "ntt_stage4_2_dif_mont launch"};
constexpr StageLabels kInverseStageLabels = {
    "ntt_stage_2_inverse_dit_mont launch", "ntt_stage2_2_inverse_dit_mont launch",
    "ntt_stage3_2_inverse_dit_mont launch", "ntt_stage4_2_inverse_dit_mont launch"};

const char* stage_label(const StageLabels& labels, int levels) {
  // The range check keeps labels[levels - 1] inside the four-entry array; plan_ntt_passes only
  // yields 1 to 4.
  if (levels < 1 || levels > kMaxStagePassLevels) {
    throw std::runtime_error("no launch label for an NTT stage pass of " + std::to_string(levels) +
                             " levels");
  }
  return labels[levels - 1];
}

// Pointers at the first entries of levels first, first + step, ... of one
// table pair.
StageTwiddles stage_twiddles(const uint32_t* table0, const uint32_t* table1,
                             const std::vector<int>& offsets, int first, int step, int levels) {
  StageTwiddles twiddles;
  for (int t = 0; t < levels; ++t) {
    // A step of -1 walks down for forward passes and +1 walks up for inverse ones. For example,
    // first 20, step -1 and 4 levels give levels 20, 19, 18, 17; offsets needs an entry for each.
    const int level = first + t * step;
    twiddles.prime0[t] = table0 + offsets[level];
    twiddles.prime1[t] = table1 + offsets[level];
  }
  return twiddles;
}

}  // namespace

void ntt2_forward_dif_mont(uint32_t* a0, uint32_t* a1, int ntt_log2, const uint32_t* fwd0,
                           const uint32_t* fwd1, const std::vector<int>& twiddle_offsets,
                           cudaStream_t stream) {
  const NttPassPlan plan = plan_ntt_passes(ntt_log2);
  const int length = 1 << ntt_log2;
  // Stage passes from the top level down to level tile_levels + 1.
  int top = ntt_log2;
  for (const int levels : plan.pass_levels) {
    const char* label = stage_label(kForwardStageLabels, levels);
    // Each work item holds 2^levels points; for example, 2^20 points in a 4-level pass give 65536
    // items.
    const int items = length >> levels;
    launch_ntt_stage_dif_mont(levels, ntt_stage_shape(items), stream, a0, a1,
                              stage_twiddles(fwd0, fwd1, twiddle_offsets, top, -1, levels),
                              1 << top, items);
    cuda_check(cudaGetLastError(), label);
    // The next pass starts just below this one; since the pass levels sum to ntt_log2 -
    // tile_levels, top ends at tile_levels.
    top -= levels;
  }
  if (plan.tile_levels > 0) {
    // This division is exact: a tile exists only when length is a power of two of at least 2^11.
    const int tiles = length / ntt_tile_points;
    launch_ntt_tile_dif_mont(ntt_tile_shape(tiles), stream, a0, a1, fwd0, fwd1, tiles);
    cuda_check(cudaGetLastError(), "ntt_tile_dif_mont launch");
  }
}

void ntt2_inverse_product_dit_mont(uint32_t* a0, uint32_t* a1, int ntt_log2, const uint32_t* inv0,
                                   const uint32_t* inv1, const std::vector<int>& twiddle_offsets,
                                   uint32_t inverse_scale0, uint32_t inverse_scale1,
                                   const uint32_t* b0, const uint32_t* b1, cudaStream_t stream) {
  const NttPassPlan plan = plan_ntt_passes(ntt_log2);
  const int length = 1 << ntt_log2;
  // A null b0 selects squaring, and b1 is then ignored.
  const bool square = b0 == nullptr;
  // The pointwise product, fused into the tile when there is one.
  if (plan.tile_levels > 0) {
    const int tiles = length / ntt_tile_points;
    launch_ntt_tile_product_dit_mont(ntt_tile_shape(tiles), stream, square, a0, a1, b0, b1, inv0,
                                     inv1, tiles);
    cuda_check(cudaGetLastError(), "ntt_tile_product_dit_mont launch");
  } else {
    if (square) {
      launch_pointwise_square2_mont(ntt_elementwise_shape(length), stream, a0, a1, length);
    } else {
      launch_pointwise_mul2_mont(ntt_elementwise_shape(length), stream, a0, a1, b0, b1, length);
    }
    cuda_check(cudaGetLastError(), "pointwise product fallback launch");
  }
  // Stage passes from level tile_levels + 1 up; the one ending at the top scales.
  int bottom = plan.tile_levels + 1;
  for (const int levels : plan.pass_levels) {
    const char* label = stage_label(kInverseStageLabels, levels);
    // For example, with tile_levels 11 and a 4-level pass, bottom 12 gives top 15.
    const int top = bottom + levels - 1;
    const int items = length >> levels;
    const StageTwiddles twiddles = stage_twiddles(inv0, inv1, twiddle_offsets, bottom, 1, levels);
    // Only the pass reaching ntt_log2 scales, so the inverse scale is applied exactly once, after
    // all levels.
    if (top == ntt_log2) {
      launch_ntt_stage_dit_mont_scaled(levels, ntt_stage_shape(items), stream, a0, a1, twiddles,
                                       1 << top, items, inverse_scale0, inverse_scale1);
    } else {
      launch_ntt_stage_dit_mont(levels, ntt_stage_shape(items), stream, a0, a1, twiddles, 1 << top,
                                items);
    }
    cuda_check(cudaGetLastError(), label);
    bottom = top + 1;
  }
  // With no stage passes, as when ntt_log2 = 11 and the tile covers every level, a separate launch
  // applies the scale.
  if (plan.pass_levels.empty()) {
    launch_scale2_from_mont(ntt_elementwise_shape(length), stream, a0, a1, length, inverse_scale0,
                            inverse_scale1);
    cuda_check(cudaGetLastError(), "scale2_from_inverse_dit_mont launch");
  }
}

}  // namespace tavik
