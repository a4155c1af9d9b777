/*
 * Times batches of squarings or witness multiplications on the run's stream. Each sample resets
 * the residue pair to the witness residues and then enqueues the work. The work is either a cached
 * graph launched batch / graph_size times, or one operation per call. The event-measured
 * milliseconds are then divided by batch. warm_up runs untimed squarings the same way.
 */
#include "engine/tuning_sampler.h"

#include <cuda_runtime_api.h>

#include "app/cuda_check.h"

namespace tavik {

namespace {

constexpr int kWarmUpSquarings = 1024;

}  // namespace

void TuningSampler::reset_tuning_residue() {
  run_.copy_into_residue_pair(run_.host_witness_residues, "autotune reset residue0",
                              "autotune reset residue1");
}

void TuningSampler::warm_up() {
  reset_tuning_residue();
  if (cuda_graphs_) {
    const cudaGraphExec_t exec =
        tuning_graph_exec(run_, graphs_, nullptr, nullptr, kTuningSquareGraphSize);
    // 1024 / 64 gives 16 launches of the 64-squaring graph.
    for (int i = 0; i < kWarmUpSquarings / kTuningSquareGraphSize; ++i) {
      cuda_check(cudaGraphLaunch(exec, run_.stream), "autotune launch warmup graph");
    }
  } else {
    for (int i = 0; i < kWarmUpSquarings; ++i) run_.multiply_and_reduce(nullptr, nullptr);
  }
  cuda_check(cudaStreamSynchronize(run_.stream), "autotune warmup synchronize");
}

double TuningSampler::sample(const uint32_t* m0, const uint32_t* m1, int batch) {
  const int graph_size = m0 == nullptr ? kTuningSquareGraphSize : kTuningMultiplyGraphSize;
  cudaGraphExec_t exec = nullptr;
  // Graph lookup and any first capture happen before the start event, so capture time is not
  // measured.
  if (cuda_graphs_) exec = tuning_graph_exec(run_, graphs_, m0, m1, graph_size);
  reset_tuning_residue();
  cuda_check(cudaEventRecord(run_.start_event, run_.stream), "autotune record start");
  if (cuda_graphs_) {
    // The quotient is the launch count, so batch must be a multiple of graph_size; for example,
    // 256 / 64 gives 4 launches.
    for (int i = 0; i < batch / graph_size; ++i) {
      cuda_check(cudaGraphLaunch(exec, run_.stream), "autotune launch graph");
    }
  } else {
    for (int i = 0; i < batch; ++i) run_.multiply_and_reduce(m0, m1);
  }
  cuda_check(cudaEventRecord(run_.stop_event, run_.stream), "autotune record stop");
  cuda_check(cudaEventSynchronize(run_.stop_event), "autotune synchronize");
  float elapsed_ms = 0.0f;
  cuda_check(cudaEventElapsedTime(&elapsed_ms, run_.start_event, run_.stop_event),
             "autotune elapsed time");
  // For example, 12.8 ms over a batch of 256 gives 0.05 ms per operation.
  return static_cast<double>(elapsed_ms) / batch;
}

}  // namespace tavik
