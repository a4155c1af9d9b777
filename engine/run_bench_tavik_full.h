/*
 * Entry point that plans, then runs a Fermat test or benchmark.
 */
#pragma once

#include <cstdint>

namespace tavik {

void run_bench_tavik_full(uint64_t k, uint64_t b, uint64_t n, int c, int iterations,
                          bool bench_multiply, bool check_mode, uint64_t witness);

}  // namespace tavik
