// The CUDA Graphs of a measured tuning: one per cap, operand and operation
// count, captured on first use and reused by every sweep.
#pragma once

#include <cuda_runtime_api.h>

#include <cstdint>
#include <vector>

#include "engine/engine_run.h"

namespace tavik {

struct TuningGraph {
  int blocks = 0;                // the cap in force at capture
  const uint32_t* m0 = nullptr;  // both null for squarings
  const uint32_t* m1 = nullptr;
  int count = 0;
  cudaGraph_t graph = nullptr;
  cudaGraphExec_t exec = nullptr;
};

using TuningGraphList = std::vector<TuningGraph>;

// Destroys whatever the list still holds when the scope ends, statuses
// ignored; the way out of a failed tuning.
class TuningGraphCleanup {
 public:
  explicit TuningGraphCleanup(TuningGraphList& graphs) : graphs_(graphs) {}
  ~TuningGraphCleanup();
  TuningGraphCleanup(const TuningGraphCleanup&) = delete;
  TuningGraphCleanup& operator=(const TuningGraphCleanup&) = delete;

 private:
  TuningGraphList& graphs_;
};

// The graph of `count` (at least 1) operations multiply_and_reduce(m0, m1)
// under the current cap; captured and added to the list unless it is there.
cudaGraphExec_t tuning_graph_exec(EngineRun& run, TuningGraphList& graphs, const uint32_t* m0,
                                  const uint32_t* m1, int count);

// Destroys each executable graph and graph in list order, every call
// checked; a handle is cleared once it is destroyed, so that the cleanup
// guard takes over what a failure leaves.
void destroy_tuning_graphs(TuningGraphList& graphs);

}  // namespace tavik
