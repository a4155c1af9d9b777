/*
 * Keeps a list of captured CUDA Graphs keyed by block cap, operands and operation count.
 * tuning_graph_exec looks an entry up and captures a new one on a miss. destroy_tuning_graphs
 * releases entries with checked calls, and TuningGraphCleanup's destructor releases whatever is
 * still held, ignoring statuses.
 */
#include "engine/tuning_graphs.h"

#include "app/cuda_check.h"
#include "app/gpu_throttle_config.h"
#include "engine/graph_capture.h"

namespace tavik {

TuningGraphCleanup::~TuningGraphCleanup() {
  for (TuningGraph& entry : graphs_) {
    if (entry.exec != nullptr) ignore_release_status(cudaGraphExecDestroy(entry.exec));
    entry.exec = nullptr;
    if (entry.graph != nullptr) ignore_release_status(cudaGraphDestroy(entry.graph));
    entry.graph = nullptr;
  }
}

cudaGraphExec_t tuning_graph_exec(EngineRun& run, TuningGraphList& graphs, const uint32_t* m0,
                                  const uint32_t* m1, int count) {
  // The cap is part of the key because the launch grids recorded into a graph are read from the
  // settings at capture time.
  const int blocks = gpu_throttle_config().ntt_blocks;
  for (const TuningGraph& entry : graphs) {
    if (entry.blocks == blocks && entry.m0 == m0 && entry.m1 == m1 && entry.count == count) {
      return entry.exec;
    }
  }

  // After this reserve, push_back cannot reallocate, so a successful capture's handles always
  // reach the list, where cleanup finds them.
  graphs.reserve(graphs.size() + 1);  // so that a captured graph always finds its entry
  const CapturedGraph captured = capture_graph(
      run.stream,
      [&] {
        int done = 0;
        // A do-while records at least one operation, even for a count of zero.
        do {
          run.multiply_and_reduce(m0, m1);
        } while (++done < count);
      },
      {"autotune begin graph capture", "autotune end graph capture", "autotune instantiate graph"});
  graphs.push_back({blocks, m0, m1, count, captured.graph, captured.exec});
  return captured.exec;
}

void destroy_tuning_graphs(TuningGraphList& graphs) {
  for (TuningGraph& entry : graphs) {
    if (entry.exec != nullptr) {
      cuda_check(cudaGraphExecDestroy(entry.exec), "autotune destroy graph exec");
      entry.exec = nullptr;
    }
    if (entry.graph != nullptr) {
      cuda_check(cudaGraphDestroy(entry.graph), "autotune destroy graph");
      entry.graph = nullptr;
    }
  }
}

}  // namespace tavik
