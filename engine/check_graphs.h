// CUDA Graphs of a test: one per distinct run of squarings and per distinct
// window that the walk takes from its start position.
#pragma once

#include <cuda_runtime_api.h>

#include <cstdint>
#include <vector>

#include "engine/engine_run.h"
#include "engine/exponent_bits.h"

namespace tavik {

inline constexpr int64_t kMaxSquareRun = 64;

struct CheckGraphs {
  bool enabled = false;
  int64_t max_square_run = 0;  // min(total_bits, 64)
  // Not owning: the run's check_graph_execs owns them. Empty entries are null.
  std::vector<cudaGraphExec_t> square_run_execs;  // by run length, entry 0 unused
  std::vector<cudaGraphExec_t> window_execs;      // by table slot
};

// Captures `count` squarings, then one multiplication by (m0, m1) unless m0
// is null; the graph and its executable join the run's lists.
cudaGraphExec_t capture_check_graph(EngineRun& run, int count, const uint32_t* m0,
                                    const uint32_t* m1);

// Reads TAVIK_DISABLE_CUDA_GRAPHS; unless it is present, marks and captures
// the graphs a walk from `processed_bits` needs. Prints the graph line.
CheckGraphs set_up_check_graphs(EngineRun& run, const ExponentBits& exponent,
                                uint64_t processed_bits);

}  // namespace tavik
