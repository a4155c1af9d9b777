/*
 * Runs one Fermat test end to end. The checkpoint path stays locked until return, and a checkpoint
 * may supply the start digits and window. The engine then sets up, settles the block cap, builds
 * the odd-power table and graphs, and walks the exponent while a saver writes checkpoints. GPU
 * resources are released on the normal path and on any exception.
 */
#include "engine/run_fermat_check.h"

#include <memory>
#include <utility>

#include "engine/check_checkpoint.h"
#include "engine/check_graphs.h"
#include "engine/engine_run.h"
#include "engine/exponent_walk.h"
#include "engine/host_operands.h"
#include "engine/ntt_block_tuning.h"
#include "engine/odd_power_table.h"
#include "engine/window_selection.h"

namespace tavik {

namespace {

using boost::multiprecision::cpp_int;

// The operands are the start digits, the witness and its square, each reduced modulo N and written
// as A radix digits.
OperandDigits check_operands(const RepresentationPlan& plan, const CheckCandidate& candidate,
                             uint64_t witness, std::vector<int64_t> start) {
  const int a = plan.active_limbs;
  const cpp_int w = witness;
  return {std::move(start), cpp_int_to_radix_digits(w % candidate.n_value, plan.radix, a),
          cpp_int_to_radix_digits(w * w % candidate.n_value, plan.radix, a)};
}

}  // namespace

void run_fermat_check(const CheckArguments& arguments, const RepresentationPlan& plan,
                      std::chrono::steady_clock::time_point entry) {
  const CheckCandidate candidate =
      make_check_candidate(arguments.k, arguments.b, arguments.n, arguments.c, arguments.witness);
  const ExponentBits& exponent = candidate.exponent_bits;
  const std::unique_ptr<CheckpointPathLock> path_lock = lock_check_checkpoint_path();
  ResumeOutcome resume = resume_check_checkpoint(arguments, plan, exponent);
  probe_check_checkpoint_path();
  const WindowChoice window =
      select_check_window(exponent, plan.ntt_length, resume.checkpoint_window_bits);
  const OperandDigits operands =
      check_operands(plan, candidate, arguments.witness, std::move(resume.start_digits));

  EngineRun run(plan, RunKind::test, window.window_bits);
  try {
    run.set_up(operands);
    settle_ntt_block_cap(run, {exponent.total_bits(), window.planned_multiplies, arguments.b,
                               arguments.n, arguments.c});
    // Comes after the tuning, as ntt_block_tuning.h requires the cap to be settled before the
    // table and graphs.
    build_odd_power_table(run);
    CheckpointSaver saver(run, arguments, exponent.total_bits(), resume);
    saver.print_start_line();
    const CheckGraphs graphs = set_up_check_graphs(run, exponent, resume.start.processed_bits);
    const SaveCheckpoint save = [&saver](uint64_t processed, uint64_t multiplies,
                                         const char* reason) {
      saver.save(processed, multiplies, reason);
    };
    const WalkOutcome walk = run_exponent_walk(run, exponent, graphs, resume.start, save);
    // A diagnostic stop skips the result report but still releases resources below.
    if (!walk.diagnostic_stop) report_check_result(run, arguments, candidate, walk, entry);
  } catch (...) {
    // Releases and rethrows so that a failure after construction leaves no GPU resources behind.
    run.release_engine_resources();
    throw;
  }
  run.release_engine_resources();
}

}  // namespace tavik
