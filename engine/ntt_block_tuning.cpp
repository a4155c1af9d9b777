#include "engine/ntt_block_tuning.h"

#include <iostream>

#include "app/gpu_throttle_config.h"

namespace tavik {

namespace {

constexpr uint64_t kShortestTunedExponent = 100000;

}  // namespace

void settle_ntt_block_cap(EngineRun& /*run*/, const TuningInputs& inputs) {
  GpuThrottleConfig& config = gpu_throttle_config();
  if (config.ntt_blocks_forced) {
    std::cout << "ntt-autotune: disabled by --force-ntt-blocks, selected=" << config.ntt_blocks
              << "\n";
    return;
  }
  if (inputs.total_bits < kShortestTunedExponent) {
    std::cout << "ntt-autotune: skipped for exponent shorter than 100000 bits, selected="
              << config.ntt_blocks << "\n";
    return;
  }
}

}  // namespace tavik
