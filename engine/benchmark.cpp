/*
 * Times one benchmark. It builds two pseudo-random operands from the test's parameters, then
 * records an event, runs the squarings or multiplications by a cached operand, and records a
 * second event. The elapsed time gives one report line. Small shapes, with n up to 200000 and at
 * most 1000 iterations, skip the warm-ups and are checked against big-integer arithmetic on the
 * host. Engine resources are released both on success and when an exception is rethrown.
 */
#include "engine/benchmark.h"

#include <cmath>
#include <iomanip>
#include <iostream>
#include <stdexcept>

#include "app/cuda_check.h"
#include "app/gpu_throttle_config.h"
#include "engine/engine_run.h"
#include "ntt/ntt_launch_geometry.h"
#include "reduce/reduce_grid.h"

namespace tavik {

namespace {

using boost::multiprecision::cpp_int;

constexpr uint64_t kBenchSeed = 0x46554C4C5F544156ull;  // "FULL_TAV"
constexpr uint64_t kSecondOperandMix = 0x9E3779B97F4A7C15ull;

// Updates the state in place with shifts of 7, 9 and 8, and returns the new state.
uint64_t xorshift(uint64_t& x) {
  x ^= x << 7;
  x ^= x >> 9;
  x ^= x << 8;
  return x;
}

const char* div_scan_label(const RepresentationPlan& plan) {
  // Example: radix 10 with fold_divisor 5 leaves rest 0, giving "none-radix-multiple";
  // fold_divisor 3 leaves 1, giving "sum"; fold_divisor 4 leaves 2, giving "affine".
  const uint64_t rest = plan.radix % plan.fold_divisor;
  return rest == 0 ? "none-radix-multiple" : rest == 1 ? "sum" : "affine";
}

// The timed operations' result against big-integer arithmetic, read as it is.
void validate(EngineRun& run, int iterations, bool bench_multiply) {
  const RepresentationPlan& plan = run.plan;
  const std::vector<int64_t> folded = run.read_folded_digits("full validation copy");
  // The read-back has a guard limb at index active_limbs, above the digits compared below.
  if (folded[plan.active_limbs] != 0) {
    throw std::runtime_error("canonical reduction left a nonzero guard limb");
  }
  const cpp_int x = radix_digits_value(run.bench_a.data(), plan.active_limbs, plan.radix);
  const cpp_int y = radix_digits_value(run.bench_b.data(), plan.active_limbs, plan.radix);
  const cpp_int modulus =
      radix_digits_value(plan.modulus_digits.data(), plan.active_limbs, plan.radix);
  const cpp_int got = radix_digits_value(folded.data(), plan.active_limbs, plan.radix);
  // Replays the timed loop on the host. Squaring three times gives x^8 mod N, and multiplying
  // three times gives x*y^3 mod N.
  cpp_int expected = x;
  for (int i = 0; i < iterations; ++i) {
    expected =
        bench_multiply ? cpp_int(expected * y % modulus) : cpp_int(expected * expected % modulus);
  }
  if (got != expected) throw std::runtime_error("full modular product validation mismatch");
}

void print_benchmark_line(uint64_t k, uint64_t b, uint64_t n, int c, int iterations,
                          bool bench_multiply, const RepresentationPlan& plan, float elapsed_ms,
                          bool validated) {
  const double ms_per_op = static_cast<double>(elapsed_ms) / iterations;
  // Approximates the bit length of k*b^n as n*log2(b)+log2(k). Example: n=1000, b=16, k=1 gives
  // 4000 bits; at 0.5 ms per operation that projects 2 seconds.
  const double projected_bits = static_cast<double>(n) * std::log2(static_cast<double>(b)) +
                                std::log2(static_cast<double>(k));
  const double projected_seconds = ms_per_op * projected_bits / 1000.0;
  std::cout << "tavik-full-bench: operation=" << (bench_multiply ? "mul-cached" : "square")
            << ", k=" << k << ", b=" << b << ", n=" << n << ", c=" << c << ", g=" << plan.g
            << ", radix=" << plan.radix << ", fold_divisor=" << plan.fold_divisor
            << ", radix_policy=" << radix_policy_name(plan.radix_policy) << ", carry=exact-segment-"
            << kCarrySegment << ", active_limbs=" << plan.active_limbs
            << ", ntt_length=" << plan.ntt_length << ", ntt_blocks=" << ntt_block_limit()
            << ", iterations=" << iterations << ", div_scan=" << div_scan_label(plan)
            << ", total_ms_per_square=" << std::fixed << std::setprecision(6) << ms_per_op
            << ", projected_seconds=" << std::setprecision(3) << projected_seconds
            << ", validation=" << (validated ? "PASS" : "not-requested") << "\n";
}

}  // namespace

BenchmarkOperands make_benchmark_operands(uint64_t k, uint64_t b, uint64_t n, int c,
                                          const RepresentationPlan& plan) {
  BenchmarkOperands operands{std::vector<int64_t>(plan.active_limbs, 0),
                             std::vector<int64_t>(plan.active_limbs, 0)};
  // c+1 maps -1 and +1 to 0 and 2, so the sign takes part in the seed.
  uint64_t x = k ^ b ^ static_cast<uint64_t>(static_cast<int64_t>(c + 1)) ^ n ^ kBenchSeed;
  // Only the first plan.low digits are random, each below the radix; the digits above stay zero.
  for (int i = 0; i < plan.low; ++i) operands.a[i] = static_cast<int64_t>(xorshift(x) % plan.radix);
  // The second operand continues from the first one's final state, mixed with a constant, so the
  // two differ.
  x ^= kSecondOperandMix;
  for (int i = 0; i < plan.low; ++i) operands.b[i] = static_cast<int64_t>(xorshift(x) % plan.radix);
  return operands;
}

void run_benchmark(uint64_t k, uint64_t b, uint64_t n, int c, int iterations, bool bench_multiply,
                   const RepresentationPlan& plan) {
  BenchmarkOperands operands = make_benchmark_operands(k, b, n, c, plan);
  EngineRun run(plan, bench_multiply ? RunKind::bench_mul : RunKind::bench_square, 1);
  const bool validated = n <= 200000 && iterations <= 1000;
  // Per-stage checks run only for validated single-iteration runs.
  run.debug_stage_checks = validated && iterations == 1;
  // The copies are kept for validate, because the originals are moved into set_up.
  run.bench_a = operands.a;
  run.bench_b = operands.b;
  try {
    run.set_up({std::move(operands.a), std::move(operands.b), {}});
    // In squaring mode both cached-operand pointers are null.
    const uint32_t* m0 = bench_multiply ? run.buffers.mul0 : nullptr;
    const uint32_t* m1 = bench_multiply ? run.buffers.mul1 : nullptr;
    // Warm-ups change the residue, so a validated run has none.
    if (!validated) {
      for (int i = 0; i < 2; ++i) run.multiply_and_reduce(m0, m1);
    }
    // Waits for set-up and any warm-ups to finish, so the timed interval covers only the loop.
    cuda_check(cudaStreamSynchronize(run.stream), "full warmup synchronize");
    cuda_check(cudaEventCreate(&run.start_event), "full create start");
    cuda_check(cudaEventCreate(&run.stop_event), "full create stop");
    cuda_check(cudaEventRecord(run.start_event, run.stream), "full record start");
    for (int i = 0; i < iterations; ++i) run.multiply_and_reduce(m0, m1);
    cuda_check(cudaEventRecord(run.stop_event, run.stream), "full record stop");
    cuda_check(cudaEventSynchronize(run.stop_event), "full stop synchronize");
    // A failed launch among the last operations, which no later call reported.
    cuda_check(cudaGetLastError(), "full stop synchronize");
    float elapsed_ms = 0;
    cuda_check(cudaEventElapsedTime(&elapsed_ms, run.start_event, run.stop_event), "full elapsed");
    // Validation comes after the timing, so its host work is not measured.
    if (validated) validate(run, iterations, bench_multiply);
    print_benchmark_line(k, b, n, c, iterations, bench_multiply, plan, elapsed_ms, validated);
  } catch (...) {
    // Releases first, then rethrows, so the caller still sees the original exception.
    run.release_engine_resources();
    throw;
  }
  run.release_engine_resources();
}

}  // namespace tavik
