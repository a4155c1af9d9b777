// --selftest: the carry self-check, a squaring and a multiplication
// benchmark, and four small tests with CPU verification forced on. Each step
// checks itself; the first failure ends the sequence.
#include <iostream>

#include "app/commands.h"
#include "app/gpu_throttle_config.h"
#include "app/stop_flag.h"
#include "reduce/exact_carry_regression.h"

namespace tavik {

namespace {

struct SelftestCheck {
  uint64_t k, b, n;
  int c;
};

// 31 and 19 are prime, 301 and 325 are not.
constexpr SelftestCheck kSelftestChecks[] = {
    {1, 2, 5, -1}, {3, 10, 2, +1}, {2, 3, 2, +1}, {4, 3, 4, +1}};

}  // namespace

void run_tavik_selftest() {
  run_exact_carry_regression();
  run_bench_tavik_full(4, 10, 2560, +1, 5, false, false, 2);
  run_bench_tavik_full(4, 10, 2560, -1, 5, true, false, 2);

  // Not restored when a step throws: the process ends with the error.
  bool& verify = gpu_throttle_config().cpp_int_verify;
  const bool saved_verify = verify;
  verify = true;
  for (const SelftestCheck& check : kSelftestChecks) {
    install_check_signal_handlers();
    run_bench_tavik_full(check.k, check.b, check.n, check.c, 1, false, true, 2);
  }
  verify = saved_verify;
  std::cout << "TAVIK selftest: PASS\n";
}

}  // namespace tavik
