// Settles the NTT block cap of a test before its table and graphs: forced,
// skipped for short exponents, taken from the tuning cache, or measured and
// stored there. The cap stays in GpuThrottleConfig after the test.
#pragma once

#include <cstdint>

#include "engine/engine_run.h"

namespace tavik {

// Shorter exponents keep the configured cap.
inline constexpr uint64_t kShortestTunedExponent = 100000;

struct TuningInputs {
  uint64_t total_bits = 0;
  uint64_t planned_multiplies = 0;
  uint64_t b = 0;
  uint64_t n = 0;
  int c = 0;
};

// Prints one of the forced, skipped or cache-hit lines, or the measurement
// line and the total line. Restores the residue pair after a measurement.
void settle_ntt_block_cap(EngineRun& run, const TuningInputs& inputs);

}  // namespace tavik
