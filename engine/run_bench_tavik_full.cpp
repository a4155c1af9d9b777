/*
 * Entry for one run: after the argument checks and the plan, runs either a Fermat test or a
 * benchmark with the same plan. The entry time is taken first so the test can measure from before
 * the checks.
 */
#include "engine/run_bench_tavik_full.h"

#include <chrono>

#include "engine/argument_checks.h"
#include "engine/benchmark.h"
#include "engine/representation_plan.h"
#include "engine/run_fermat_check.h"

namespace tavik {

void run_bench_tavik_full(uint64_t k, uint64_t b, uint64_t n, int c, int iterations,
                          bool bench_multiply, bool check_mode, uint64_t witness) {
  const auto entry = std::chrono::steady_clock::now();
  check_engine_arguments(k, b, n, c, iterations, check_mode, witness);
  const RepresentationPlan plan = plan_representation(k, b, n, c);
  if (check_mode) {
    run_fermat_check({k, b, n, c, witness}, plan, entry);
  } else {
    run_benchmark(k, b, n, c, iterations, bench_multiply, plan);
  }
}

}  // namespace tavik
