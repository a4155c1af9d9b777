// The state of one engine run: its plan, device buffers, division strategy,
// host operands and timing and graph resources, and the one modular
// operation that every test and benchmark step is made of.
#pragma once

#include <cuda_runtime_api.h>

#include <cstdint>
#include <vector>

#include "engine/device_buffers.h"
#include "engine/division_strategy.h"
#include "engine/host_operands.h"
#include "engine/representation_plan.h"

namespace tavik {

enum class RunKind { test, bench_square, bench_mul };

// Operand digits (active_limbs each) handed to set-up.
struct OperandDigits {
  std::vector<int64_t> start;           // the residue the run starts from
  std::vector<int64_t> witness;         // test: witness mod N; --bench-mul: the multiplier
  std::vector<int64_t> witness_square;  // test only
};

struct EngineRun {
  EngineRun(RepresentationPlan run_plan, RunKind run_kind, int run_window_bits);

  // Host operands, every device buffer, the division strategy, scan sizing,
  // twiddle tables, uploads and the forward transforms of the cached
  // operands. Call inside the region that releases on failure.
  void set_up(const OperandDigits& operands);

  // x <- x^2 mod N (m0 null) or x * y mod N, y already in the NTT domain.
  // Only enqueues work, unless debug_stage_checks is set.
  void multiply_and_reduce(const uint32_t* m0, const uint32_t* m1);

  // Ordinary host-to-device copies of `residues` (ntt_length values per
  // prime) into residue0 and residue1.
  void copy_into_residue_pair(const MontgomeryPair& residues, const char* label0,
                              const char* label1);

  // The first active_limbs + 1 digits of `folded`, guard limb included, by a
  // synchronous copy that waits for the work enqueued before it.
  std::vector<int64_t> read_folded_digits(const char* label) const;

  // Destroys the events, executable graphs and graphs, frees every buffer;
  // ignores every status and never throws.
  void release_engine_resources();

  bool has_multiplier() const { return kind != RunKind::bench_square; }
  int multiplier_slots() const { return kind == RunKind::test ? 1 << (window_bits - 1) : 1; }

  RepresentationPlan plan;
  RunKind kind;
  int window_bits;
  cudaStream_t stream = cudaStreamPerThread;

  // Set at buffer set-up.
  uint64_t radix_reciprocal = 0;
  uint64_t fold_reciprocal = 0;
  int carry_lookahead_digits = 0;
  DivisionPlan division;

  DeviceBuffers buffers;
  cudaEvent_t start_event = nullptr;
  cudaEvent_t stop_event = nullptr;
  std::vector<cudaGraph_t> check_graphs;
  std::vector<cudaGraphExec_t> check_graph_execs;

  // Host data that lives until the run ends.
  std::vector<int64_t> start_digits;
  MontgomeryPair host_start_residues;
  MontgomeryPair host_witness_residues;
  MontgomeryPair host_witness_square_residues;
  std::vector<uint32_t> host_twiddles[4];  // fwd0, fwd1, inv0, inv1 in Montgomery form

  // The benchmark's operands, read by the stage checks.
  bool debug_stage_checks = false;
  std::vector<int64_t> bench_a;
  std::vector<int64_t> bench_b;

 private:
  void allocate_buffers();
  void upload_operands();
  void check_product_stage(const uint32_t* m0);
  void check_division_stage();

  std::vector<int64_t> debug_product_digits_;
};

}  // namespace tavik
