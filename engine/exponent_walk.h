// The left-to-right sliding-window walk over E = N - 1: runs of 0 bits are
// squarings, each window its squarings and one multiplication by a table
// slot. The host synchronises only at due points: checkpoint, progress,
// the end of E or a stop request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "engine/check_graphs.h"
#include "engine/engine_run.h"
#include "engine/exponent_bits.h"

namespace tavik {

struct WalkPosition {
  uint64_t processed_bits = 0;  // bits of E consumed from the top
  uint64_t multiplies = 0;      // table multiplications done
};

// save_check_checkpoint(processed_bits, multiplies, reason); it skips a
// position already saved or resumed from.
using SaveCheckpoint =
    std::function<void(uint64_t processed_bits, uint64_t multiplies, const char* reason)>;

struct WalkOutcome {
  WalkPosition end;
  bool diagnostic_stop = false;  // the prefix-checksum line replaced the result
  std::chrono::steady_clock::time_point walk_start;
};

// Bits between progress points: TAVIK_DIAGNOSTIC_STOP_BITS when set (also the
// stop position), else 100000, or a hundredth of E above 10000000 bits.
struct ProgressSchedule {
  uint64_t progress_step = 0;
  uint64_t diagnostic_stop_bits = 0;  // 0: no diagnostic stop
};
ProgressSchedule read_progress_schedule(uint64_t total_bits);

// The next multiple of step after p; UINT64_MAX (never) when it overflows.
uint64_t next_multiple_after(uint64_t p, uint64_t step);

// Runs the walk from `start`; after a diagnostic stop the caller releases the
// run and prints nothing more. Throws TavikInterrupted on a stop request.
WalkOutcome run_exponent_walk(EngineRun& run, const ExponentBits& exponent,
                              const CheckGraphs& graphs, const WalkPosition& start,
                              const SaveCheckpoint& save_check_checkpoint);

}  // namespace tavik
