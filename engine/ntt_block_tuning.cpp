/*
 * Decides the NTT block cap for one test and writes it into the shared GpuThrottleConfig. A forced
 * cap, or an exponent shorter than kShortestTunedExponent bits, keeps the configured value.
 * Otherwise a key is built from the build stamp, the device facts and the run's shape. A cached
 * cap is reused when it is still among the current candidates; only then are the candidates
 * measured and the winner saved.
 */
#include "engine/ntt_block_tuning.h"

#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "app/build_stamp.h"
#include "app/gpu_throttle_config.h"
#include "engine/block_cap_measurement.h"
#include "engine/ntt_block_candidates.h"
#include "engine/tuning_cache_key.h"
#include "engine/tuning_device_facts.h"
#include "tuning_cache/tuning_cache.h"

namespace tavik {

namespace {

// Gathers the plan and exponent values that tuning_cache_key_text turns into key fields.
TuningShape tuning_shape(const EngineRun& run, const TuningInputs& inputs, bool cuda_graphs) {
  const RepresentationPlan& plan = run.plan;
  return {.ntt_length = plan.ntt_length,
          .radix = plan.radix,
          .active_limbs = plan.active_limbs,
          .low = plan.low,
          .high = plan.high,
          .window_bits = run.window_bits,
          .total_bits = inputs.total_bits,
          .planned_multiplies = inputs.planned_multiplies,
          .cuda_graphs = cuda_graphs,
          .b = inputs.b,
          .n = inputs.n,
          .c = inputs.c};
}

bool is_candidate(const std::vector<int>& candidates, int blocks) {
  return std::find(candidates.begin(), candidates.end(), blocks) != candidates.end();
}

}  // namespace

void settle_ntt_block_cap(EngineRun& run, const TuningInputs& inputs) {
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

  const TuningDeviceFacts device = query_tuning_device_facts();
  const int ntt_length = run.plan.ntt_length;
  const std::vector<int> candidates = ntt_block_candidates(ntt_length, device.sm_count);
  // Graphs count as enabled unless the variable is set, whatever its value; the flag goes into
  // both the key and the measurement.
  const bool cuda_graphs = std::getenv("TAVIK_DISABLE_CUDA_GRAPHS") == nullptr;
  const std::string key =
      tuning_cache_key_text(build_stamp(), device, tuning_shape(run, inputs, cuda_graphs));

  const CachedTuning cached = load_cached_tuning(key);
  // Zero is never a candidate, since each is at least 1; a cached cap outside the current list
  // falls through to a fresh measurement.
  if (cached.blocks != 0 && is_candidate(candidates, cached.blocks)) {
    config.ntt_blocks = cached.blocks;
    std::cout << "ntt-autotune: cache-hit, sm_count=" << device.sm_count
              << ", ntt_length=" << ntt_length << ", selected=" << cached.blocks
              << ", age_h=" << std::fixed << std::setprecision(3) << cached.age_h << "\n";
    return;
  }

  // Filling the odd-power table costs 2^(w-1) - 1 multiplications (15 for w = 5), so they are
  // added to the multiplication weight.
  const uint64_t setup_multiplies = (uint64_t{1} << (run.window_bits - 1)) - 1;
  const MeasuredBlockCap measured =
      measure_ntt_block_cap(run, {candidates,
                                  {inputs.total_bits, inputs.planned_multiplies + setup_multiplies},
                                  cuda_graphs,
                                  device.sm_count});
  const bool stored = save_cached_tuning(key, measured.selected);
  // When the save did not succeed, the message tells a disabled cache apart from a failed write.
  const char* cache = stored ? "stored" : config.cache_enabled ? "write-failed" : "disabled";
  std::cout << "ntt-autotune-total: seconds=" << std::fixed << std::setprecision(3)
            << measured.seconds << ", cache=" << cache << "\n";
}

}  // namespace tavik
