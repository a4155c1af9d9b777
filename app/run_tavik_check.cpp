/*
 * Arms the SIGINT stop flag, then runs one engine pass in check mode.
 */
#include "app/commands.h"
#include "app/stop_flag.h"

namespace tavik {

void run_tavik_check(uint64_t k, uint64_t b, uint64_t n, int c, uint64_t witness) {
  install_check_signal_handlers();
  run_bench_tavik_full(k, b, n, c, 1, false, true, witness);
}

}  // namespace tavik
