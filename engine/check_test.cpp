/*
 * Runs one test without checkpoints. It builds the candidate and refuses a checkpoint path, then
 * picks the window width and prepares the start, witness and witness-square digits. Next it drives
 * an EngineRun through set-up, block-cap tuning, the odd-power table, graph capture, the walk and
 * the report, in that order. Device resources are released whether the steps finish or throw.
 */
#include "engine/check_test.h"

#include <stdexcept>
#include <utility>

#include "app/checkpoint_options.h"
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

// The start digits encode 1, for example {1, 0, 0} for three limbs. The witness and its square are
// reduced mod N and then split into active_limbs radix digits.
OperandDigits check_operands(const RepresentationPlan& plan, const CheckCandidate& candidate,
                             uint64_t witness) {
  const int a = plan.active_limbs;
  std::vector<int64_t> start(a, 0);
  start[0] = 1;
  const cpp_int w = witness;
  return {std::move(start), cpp_int_to_radix_digits(w % candidate.n_value, plan.radix, a),
          cpp_int_to_radix_digits(w * w % candidate.n_value, plan.radix, a)};
}

}  // namespace

void run_check_test(const CheckArguments& arguments, const RepresentationPlan& plan,
                    std::chrono::steady_clock::time_point entry) {
  const CheckCandidate candidate =
      make_check_candidate(arguments.k, arguments.b, arguments.n, arguments.c, arguments.witness);
  // A non-empty checkpoint path throws before the EngineRun exists, so no GPU work begins.
  if (!checkpoint_options().path.empty()) {
    throw std::runtime_error("--checkpoint is not available in this build");
  }
  const ExponentBits& exponent = candidate.exponent_bits;
  const WindowChoice window = select_check_window(exponent, plan.ntt_length, 0);
  const OperandDigits operands = check_operands(plan, candidate, arguments.witness);
  // A default position, so the graphs and the walk cover the exponent from its top bit.
  const WalkPosition start;
  // A save callback that does nothing, since this path keeps no checkpoints.
  const SaveCheckpoint save = [](uint64_t, uint64_t, const char*) {};

  EngineRun run(plan, RunKind::test, window.window_bits);
  // The catch-all releases the run's events, graphs and buffers and then rethrows the same
  // exception unchanged.
  try {
    run.set_up(operands);
    settle_ntt_block_cap(run, {exponent.total_bits(), window.planned_multiplies, arguments.b,
                               arguments.n, arguments.c});
    build_odd_power_table(run);
    const CheckGraphs graphs = set_up_check_graphs(run, exponent, start.processed_bits);
    const WalkOutcome walk = run_exponent_walk(run, exponent, graphs, start, save);
    // A diagnostic stop skips the report, so no verdict is printed for a partial walk.
    if (!walk.diagnostic_stop) report_check_result(run, arguments, candidate, walk, entry);
  } catch (...) {
    run.release_engine_resources();
    throw;
  }
  run.release_engine_resources();
}

}  // namespace tavik
