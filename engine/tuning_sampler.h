// One timed measurement of the tuner: a batch of squarings or of
// multiplications by the witness entry under the current cap, from the
// residue pair reset to the witness, timed by the run's two events.
#pragma once

#include <cstdint>

#include "engine/engine_run.h"
#include "engine/tuning_graphs.h"

namespace tavik {

// Operations per tuning graph: every batch is a multiple of these.
inline constexpr int kTuningSquareGraphSize = 64;
inline constexpr int kTuningMultiplyGraphSize = 16;

class TuningSampler {
 public:
  // The run's start and stop events must exist.
  TuningSampler(EngineRun& run, TuningGraphList& graphs, bool cuda_graphs)
      : run_(run), graphs_(graphs), cuda_graphs_(cuda_graphs) {}

  // 1024 squarings under the current cap, untimed.
  void warm_up();

  // Milliseconds per operation of `batch` squarings.
  double square_ms(int batch) { return sample(nullptr, nullptr, batch); }

  // The same for multiplications by the witness entry, slot 0 of mul0/mul1.
  double multiply_ms(int batch) { return sample(run_.buffers.mul0, run_.buffers.mul1, batch); }

 private:
  double sample(const uint32_t* m0, const uint32_t* m1, int batch);
  void reset_tuning_residue();

  EngineRun& run_;
  TuningGraphList& graphs_;
  bool cuda_graphs_;
};

}  // namespace tavik
