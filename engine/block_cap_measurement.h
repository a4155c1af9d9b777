// The measured outcome of the tuner: every candidate cap timed on squarings
// and multiplications of this test in two stages, the best estimated
// exponentiation time chosen and left in GpuThrottleConfig.
#pragma once

#include <vector>

#include "engine/engine_run.h"
#include "engine/tune_results.h"

namespace tavik {

struct BlockCapMeasurement {
  std::vector<int> candidates;  // distinct, ascending, at least one
  TuneWeights weights;
  bool cuda_graphs = true;
  int sm_count = 0;  // for the report line
};

struct MeasuredBlockCap {
  int selected = 0;
  double seconds = 0.0;  // from the start of the measurement to the end of its clean-up
};

// Prints the "ntt-autotune: sm_count=" line, restores the residue pair to
// the start value and destroys its graphs and events. A failure leaves the
// events set in the run for its release, and no graph behind.
MeasuredBlockCap measure_ntt_block_cap(EngineRun& run, const BlockCapMeasurement& measurement);

}  // namespace tavik
