#pragma once

#include <cstdint>

#include "engine/run_bench_tavik_full.h"

namespace tavik {

// One Fermat test of k*b^n+c with the witness: clears the stop flag,
// installs the SIGINT handler, then runs the engine once in check mode.
void run_tavik_check(uint64_t k, uint64_t b, uint64_t n, int c, uint64_t witness);

// Prints the contents of a checkpoint file.
void run_tavik_checkpoint_info(const char* path);

// The fixed self-test sequence; its last line is the pass line.
void run_tavik_selftest();

}  // namespace tavik
