#pragma once

#include <cstdint>

#include "engine/representation_plan.h"

namespace tavik {

// Times `iterations` modular squarings (or multiplications by a fixed,
// pre-transformed operand), validates them against big-integer arithmetic
// when the shape is small enough, and prints the benchmark line.
void run_benchmark(uint64_t k, uint64_t b, uint64_t n, int c, int iterations, bool bench_multiply,
                   const RepresentationPlan& plan);

// The two pseudo-random operands of a benchmark: `low` digits each, zero above.
struct BenchmarkOperands {
  std::vector<int64_t> a;
  std::vector<int64_t> b;
};
BenchmarkOperands make_benchmark_operands(uint64_t k, uint64_t b, uint64_t n, int c,
                                          const RepresentationPlan& plan);

}  // namespace tavik
