// Commands whose subsystems are not part of this build yet: each refuses to
// run rather than pretend to.
#include <stdexcept>
#include <string>

#include "app/commands.h"

namespace tavik {

void run_bench_tavik_full(uint64_t, uint64_t, uint64_t, int, int, bool bench_multiply,
                          bool check_mode, uint64_t) {
  const char* command = check_mode ? "--check" : bench_multiply ? "--bench-mul" : "--bench-square";
  throw std::runtime_error(std::string(command) + " is not available in this build");
}

void run_tavik_checkpoint_info(const char*) {
  throw std::runtime_error("--checkpoint-info is not available in this build");
}

void run_tavik_selftest() { throw std::runtime_error("--selftest is not available in this build"); }

}  // namespace tavik
