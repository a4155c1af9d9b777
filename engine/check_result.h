// The end of a test: the residue read back and made canonical, the verdict,
// the optional repetition on the CPU and the result line.
#pragma once

#include <chrono>
#include <cstdint>

#include "engine/check_candidate.h"
#include "engine/engine_run.h"
#include "engine/exponent_walk.h"

namespace tavik {

struct CheckArguments {
  uint64_t k = 0;
  uint64_t b = 0;
  uint64_t n = 0;
  int c = 0;
  uint64_t witness = 0;
};

// Reads `folded`, canonicalises it, verifies on the CPU when asked and
// prints the result line. Throws on a residue the host cannot accept or a
// CPU result that differs.
void report_check_result(EngineRun& run, const CheckArguments& arguments,
                         const CheckCandidate& candidate, const WalkOutcome& walk,
                         std::chrono::steady_clock::time_point entry);

}  // namespace tavik
