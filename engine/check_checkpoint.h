// Checkpoints of a test: the validated resume of a saved walk, and the saves
// the walk asks for at its due points.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "checkpoint/checkpoint_path_lock.h"
#include "checkpoint/tavik_checkpoint.h"
#include "engine/check_result.h"
#include "engine/engine_run.h"
#include "engine/exponent_bits.h"
#include "engine/exponent_walk.h"
#include "engine/representation_plan.h"

namespace tavik {

struct ResumeOutcome {
  bool resumed = false;
  WalkPosition start;                 // 0, 0 on a fresh run
  int checkpoint_window_bits = 0;     // 0: none
  std::vector<int64_t> start_digits;  // active_limbs digits: 1, 0, ..., 0 on a fresh run
};

// Throws the first mismatch between the record and this test, in the fixed
// order: expression and witness, representation, exponent length, canonical
// residue, progress on a step boundary with its multiplication count.
void validate_resumed_checkpoint(const TavikCheckpoint& record, const CheckArguments& arguments,
                                 const RepresentationPlan& plan, const ExponentBits& exponent);

// When a checkpoint path is set, the lock that keeps every other run off it,
// to be held for the whole test; null otherwise.
std::unique_ptr<CheckpointPathLock> lock_check_checkpoint_path();

// Reads and validates the checkpoint when the settings ask for a resume;
// otherwise the fresh outcome, without reading anything.
ResumeOutcome resume_check_checkpoint(const CheckArguments& arguments,
                                      const RepresentationPlan& plan, const ExponentBits& exponent);

// When a checkpoint path is set, probes it as every save will use it, so that
// a path the test cannot save to fails before any GPU work.
void probe_check_checkpoint_path();

// save_check_checkpoint of one test: reads `folded`, canonicalises it and
// writes it durably, at most once per position.
class CheckpointSaver {
 public:
  CheckpointSaver(EngineRun& run, const CheckArguments& arguments, uint64_t total_bits,
                  const ResumeOutcome& resume);

  void save(uint64_t processed_bits, uint64_t multiplies, const char* reason);

  // The resumed line, or the fresh line when a path is set, or nothing.
  void print_start_line() const;

 private:
  EngineRun& run_;
  const CheckArguments arguments_;
  const uint64_t total_bits_;
  const std::string path_;
  const bool resumed_;
  const WalkPosition start_;
  uint64_t last_saved_;
};

}  // namespace tavik
