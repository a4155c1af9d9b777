/*
 * Times each candidate NTT block cap in two stages. The first stage makes three sweeps over all
 * candidates with short batches of squarings and multiplications. tuning_finalists then chooses a
 * subset; their samples are cleared and they are remeasured over five sweeps with longer batches.
 * select_tuned_cap picks the cap, which stays in the shared throttle config. Each sample writes
 * ntt_blocks in that config before it is timed. Afterwards the residue is restored, and the graphs
 * and events are destroyed.
 */
#include "engine/block_cap_measurement.h"

#include <chrono>
#include <cstddef>
#include <iomanip>
#include <iostream>

#include "app/cuda_check.h"
#include "app/gpu_throttle_config.h"
#include "engine/elapsed_seconds.h"
#include "engine/tuning_graphs.h"
#include "engine/tuning_sampler.h"

namespace tavik {

namespace {

struct StageShape {
  int sweeps;
  int squarings;
  int multiplications;
};

constexpr StageShape kFirstStage{3, 128, 32};
constexpr StageShape kSecondStage{5, 256, 64};

// Sweeps over `visit` (indices into results), reversed on odd sweeps.
void run_stage(TuningSampler& sampler, std::vector<TuneResult>& results,
               const std::vector<size_t>& visit, const StageShape& stage) {
  int& ntt_blocks = gpu_throttle_config().ntt_blocks;
  for (int r = 0; r < stage.sweeps; ++r) {
    for (size_t step = 0; step < visit.size(); ++step) {
      // Example: with visit {0,1,2}, sweep 0 measures 0,1,2 and sweep 1 measures 2,1,0.
      TuneResult& result = results[visit[r % 2 == 0 ? step : visit.size() - 1 - step]];
      ntt_blocks = result.blocks;
      result.square_ms.push_back(sampler.square_ms(stage.squarings));
      result.mul_ms.push_back(sampler.multiply_ms(stage.multiplications));
    }
  }
}

void restore_start_residue(EngineRun& run) {
  run.copy_into_residue_pair(run.host_start_residues, "autotune restore residue0",
                             "autotune restore residue1");
  cuda_check(cudaStreamSynchronize(run.stream), "autotune restore synchronize");
}

void destroy_tuning_events(EngineRun& run) {
  cuda_check(cudaEventDestroy(run.stop_event), "autotune destroy stop event");
  run.stop_event = nullptr;
  cuda_check(cudaEventDestroy(run.start_event), "autotune destroy start event");
  run.start_event = nullptr;
}

}  // namespace

MeasuredBlockCap measure_ntt_block_cap(EngineRun& run, const BlockCapMeasurement& measurement) {
  const std::vector<int>& candidates = measurement.candidates;
  std::vector<TuneResult> results;
  for (int blocks : candidates) results.push_back({blocks, {}, {}});
  cuda_check(cudaEventCreate(&run.start_event), "autotune create start event");
  cuda_check(cudaEventCreate(&run.stop_event), "autotune create stop event");
  const auto t0 = std::chrono::steady_clock::now();
  TuningGraphList graphs;
  // Guards the graph list, so an exception thrown before the explicit destroy leaves no graph
  // behind.
  TuningGraphCleanup cleanup(graphs);
  TuningSampler sampler(run, graphs, measurement.cuda_graphs);
  int& ntt_blocks = gpu_throttle_config().ntt_blocks;

  // The warm-up runs with the middle candidate; five candidates give index 2.
  ntt_blocks = candidates[candidates.size() / 2];
  sampler.warm_up();

  std::vector<size_t> everyone(results.size());
  for (size_t i = 0; i < everyone.size(); ++i) everyone[i] = i;
  run_stage(sampler, results, everyone, kFirstStage);

  const std::vector<size_t> finalists = tuning_finalists(results, measurement.weights);
  // Clearing means the finalists are compared only on second-stage samples. Non-finalists keep
  // their first-stage ones.
  for (size_t i : finalists) {
    results[i].square_ms.clear();
    results[i].mul_ms.clear();
  }
  run_stage(sampler, results, finalists, kSecondStage);

  const int selected = select_tuned_cap(results, finalists, measurement.weights);
  // Leaves the chosen cap in the shared config for the rest of the run.
  ntt_blocks = selected;
  std::cout << "ntt-autotune: sm_count=" << measurement.sm_count
            << ", ntt_length=" << run.plan.ntt_length
            << ", candidates=" << tuning_candidates_text(results, finalists)
            << ", selected=" << selected << ", calibration_s=" << std::fixed << std::setprecision(3)
            << elapsed_seconds(t0, std::chrono::steady_clock::now()) << "\n";

  // Sampling changed the residue pair, so it is put back to the start value before the real run
  // continues.
  restore_start_residue(run);
  destroy_tuning_graphs(graphs);
  // Nulls the event pointers after destroying them, so a later release does not destroy them
  // twice.
  destroy_tuning_events(run);
  // The returned seconds also include the restore and clean-up after the report line.
  return {selected, elapsed_seconds(t0, std::chrono::steady_clock::now())};
}

}  // namespace tavik
