/*
 * Sets up and tears down an EngineRun. set_up turns the operand digits into Montgomery residue
 * pairs for the two NTT primes and allocates the buffers, which also fixes the division plan. It
 * then builds the twiddle tables, uploads everything and moves the cached multipliers into the NTT
 * domain once. read_folded_digits brings the folded residue back to the host.
 * release_engine_resources destroys the events, the graph executables before their graphs, and
 * every buffer, leaving the run empty.
 */
#include "engine/engine_run.h"

#include <utility>

#include "app/cuda_check.h"
#include "ntt/montgomery.h"
#include "ntt/ntt_drivers.h"
#include "ntt/ntt_primes.h"
#include "ntt/twiddle_tables.h"
#include "reduce/carry_scans.h"
#include "reduce/fixed_divisor.h"

namespace tavik {

namespace {

template <typename T>
void allocate(T*& pointer, size_t count, const char* label) {
  // count is in elements of T; the byte size is count * sizeof(T).
  cuda_check(cudaMalloc(reinterpret_cast<void**>(&pointer), count * sizeof(T)), label);
}

void allocate(ScanStorage& scan, const char* label) {
  // scan.bytes must already hold the size from a query call made with null storage.
  cuda_check(cudaMalloc(&scan.storage, scan.bytes), label);
}

template <typename T>
void upload(T* device, const std::vector<T>& host, size_t count, const char* label) {
  // The host vector must hold at least count elements.
  cuda_check(cudaMemcpy(device, host.data(), count * sizeof(T), cudaMemcpyHostToDevice), label);
}

template <int Prime>
std::vector<uint32_t> montgomery_twiddles(int ntt_log2, bool inverse) {
  // The table is built for the chosen prime and direction, then each entry is converted to that
  // prime's Montgomery form.
  std::vector<uint32_t> table =
      make_twiddle_table_host(ntt_log2, NttPrime<Prime>::p, kNttPrimitiveRoot, inverse);
  for (uint32_t& entry : table) entry = to_montgomery_host<Prime>(entry);
  return table;
}

}  // namespace

// Only stores the plan, kind and window width; no device memory is touched until set_up.
EngineRun::EngineRun(RepresentationPlan run_plan, RunKind run_kind, int run_window_bits)
    : plan(std::move(run_plan)), kind(run_kind), window_bits(run_window_bits) {}

void EngineRun::set_up(const OperandDigits& operands) {
  const int length = plan.ntt_length;
  start_digits = operands.start;
  host_start_residues = montgomery_residues(operands.start, length);
  // The witness is converted only when the run has a multiplier, and its square only for a test,
  // matching the buffers allocated for them.
  if (has_multiplier()) host_witness_residues = montgomery_residues(operands.witness, length);
  if (kind == RunKind::test) {
    host_witness_square_residues = montgomery_residues(operands.witness_square, length);
  }

  allocate_buffers();

  // Slots 0 and 1 hold forward tables for primes 0 and 1, and slots 2 and 3 hold the inverse
  // tables, in the order upload_operands copies them.
  host_twiddles[0] = montgomery_twiddles<0>(plan.ntt_log2, false);
  host_twiddles[1] = montgomery_twiddles<1>(plan.ntt_log2, false);
  host_twiddles[2] = montgomery_twiddles<0>(plan.ntt_log2, true);
  host_twiddles[3] = montgomery_twiddles<1>(plan.ntt_log2, true);
  // Needs both the allocations and the host twiddle tables from the preceding steps.
  upload_operands();

  // The cached operands enter the NTT domain once; the residue pair stays in
  // the coefficient domain between operations.
  if (has_multiplier()) {
    // Transforms the first ntt_length entries of each prime's table, which upload_operands filled
    // with the witness.
    ntt2_forward_dif_mont(buffers.mul0, buffers.mul1, plan.ntt_log2, buffers.fwd0, buffers.fwd1,
                          plan.twiddle_offsets, stream);
  }
  if (kind == RunKind::test) {
    ntt2_forward_dif_mont(buffers.witness_square0, buffers.witness_square1, plan.ntt_log2,
                          buffers.fwd0, buffers.fwd1, plan.twiddle_offsets, stream);
  }
}

void EngineRun::allocate_buffers() {
  DeviceBuffers& b = buffers;
  const size_t t = plan.ntt_length;
  const size_t a = plan.active_limbs;
  const size_t h = plan.high;
  const size_t s = plan.carry_segments;
  const int compact_segments = plan.compact_segments;

  allocate(b.residue0, t, "full malloc r0");
  allocate(b.residue1, t, "full malloc r1");
  if (has_multiplier()) {
    // One ntt_length block per multiplier slot for each prime.
    allocate(b.mul0, t * multiplier_slots(), "full malloc mul0");
    allocate(b.mul1, t * multiplier_slots(), "full malloc mul1");
  }
  if (kind == RunKind::test) {
    allocate(b.witness_square0, t, "check malloc witness square0");
    allocate(b.witness_square1, t, "check malloc witness square1");
  }
  // Twiddle tables have ntt_length - 1 entries each.
  allocate(b.fwd0, t - 1, "full malloc fwd0");
  allocate(b.fwd1, t - 1, "full malloc fwd1");
  allocate(b.inv0, t - 1, "full malloc inv0");
  allocate(b.inv1, t - 1, "full malloc inv1");
  allocate(b.coeff, t, "full malloc coeff");
  allocate(b.product_digits, t, "full malloc digits");
  // The modulus and the folded read-back both use active_limbs + 1 digits.
  allocate(b.modulus, a + 1, "full malloc modulus");
  allocate(b.folded, t, "full malloc folded");

  if (plan.compact_condition) {
    allocate(b.subtracted, plan.compact_width, "compact malloc subtracted");
    allocate(b.compact_maps, compact_segments, "compact malloc maps");
    allocate(b.compact_prefix, compact_segments, "compact malloc prefix");
    // A call with null storage only reports the byte count, which the next allocation uses.
    cuda_check(scan_compact_carry_words(nullptr, b.compact_scan.bytes, b.compact_maps,
                                        b.compact_prefix, compact_segments, stream),
               "compact query scan");
    allocate(b.compact_scan, "compact malloc scan");
  }

  allocate(b.quotient, h, "full malloc quotient");
  allocate(b.remainder, 1, "full malloc remainder");
  allocate(b.unsigned_carry_maps, s, "full malloc unsigned carry maps");
  allocate(b.unsigned_carry_prefix, s, "full malloc unsigned carry prefix");
  cuda_check(scan_unsigned_carry_maps(nullptr, b.unsigned_carry_scan.bytes, b.unsigned_carry_maps,
                                      b.unsigned_carry_prefix, static_cast<int>(s), stream),
             "full query unsigned carry scan temp");
  allocate(b.unsigned_carry_scan, "full malloc unsigned carry scan temp");
  allocate(b.signed_carry_maps, s, "full malloc signed carry maps");
  allocate(b.signed_carry_prefix, s, "full malloc signed carry prefix");
  cuda_check(scan_signed_carry_maps(nullptr, b.signed_carry_scan.bytes, b.signed_carry_maps,
                                    b.signed_carry_prefix, static_cast<int>(s), stream),
             "full query signed carry scan temp");
  allocate(b.signed_carry_scan, "full malloc signed carry scan temp");

  // These must be set before choose_division_strategy, which takes fold_reciprocal.
  // radix_reciprocal is floor((2^64 - 1) / R).
  fold_reciprocal = fixed_divisor_reciprocal(plan.fold_divisor);
  radix_reciprocal = UINT64_MAX / plan.radix;
  carry_lookahead_digits = radix_u64_exact_positions(plan.radix);
  division = choose_division_strategy(plan.radix, plan.fold_divisor, fold_reciprocal);

  if (division.strategy == DivisionStrategy::weighted) {
    WeightedTables tables = make_weighted_tables(plan.radix, division.coprime_divisor, plan.high);
    allocate(b.powers, h, "weighted malloc powers");
    allocate(b.inverse, h, "weighted malloc inverse");
    upload(b.powers, tables.powers, h, "weighted copy powers");
    upload(b.inverse, tables.inverse, h, "weighted copy inverse");
  }

  const int high = plan.high;
  // Sum and weighted share the prefix-sum buffers, and affine uses the map scan. radix_multiple
  // allocates neither set, so those pointers stay null.
  if (division.strategy == DivisionStrategy::sum ||
      division.strategy == DivisionStrategy::weighted) {
    allocate(b.div_sum_values, h, "full malloc div sum values");
    allocate(b.div_sum_prefix, h, "full malloc div sum prefix");
    cuda_check(exclusive_sum_u64(nullptr, b.div_sum_scan.bytes, b.div_sum_values, b.div_sum_prefix,
                                 high, stream),
               "full query div sum temp");
    allocate(b.div_sum_scan, "full malloc div sum temp");
  } else if (division.strategy == DivisionStrategy::affine) {
    allocate(b.div_maps, h, "full malloc div maps");
    allocate(b.div_prefix, h, "full malloc div prefix");
    cuda_check(scan_affine_mod_maps(nullptr, b.div_scan.bytes, b.div_maps, b.div_prefix,
                                    division.affine_compose, division.initial_map, high, stream),
               "full query div scan temp");
    allocate(b.div_scan, "full malloc div scan temp");
  }

  // Borrow maps cover active_limbs + 1 positions, one per modulus digit.
  allocate(b.borrow_maps, a + 1, "full malloc borrow maps");
  allocate(b.borrow_prefix, a + 1, "full malloc borrow prefix");
  cuda_check(scan_borrow_maps(nullptr, b.borrow_scan.bytes, b.borrow_maps, b.borrow_prefix,
                              static_cast<int>(a + 1), stream),
             "full query borrow scan temp");
  allocate(b.borrow_scan, "full malloc borrow scan temp");
}

void EngineRun::upload_operands() {
  DeviceBuffers& b = buffers;
  const size_t t = plan.ntt_length;
  // The residue pair starts as the start value in coefficient form.
  copy_into_residue_pair(host_start_residues, "full copy r0", "full copy r1");
  if (has_multiplier()) {
    upload(b.mul0, host_witness_residues.prime0, t, "full copy mul0");
    upload(b.mul1, host_witness_residues.prime1, t, "full copy mul1");
  }
  if (kind == RunKind::test) {
    upload(b.witness_square0, host_witness_square_residues.prime0, t, "check copy witness square0");
    upload(b.witness_square1, host_witness_square_residues.prime1, t, "check copy witness square1");
  }
  upload(b.fwd0, host_twiddles[0], t - 1, "full copy fwd0");
  upload(b.fwd1, host_twiddles[1], t - 1, "full copy fwd1");
  upload(b.inv0, host_twiddles[2], t - 1, "full copy inv0");
  upload(b.inv1, host_twiddles[3], t - 1, "full copy inv1");
  upload(b.modulus, plan.modulus_digits, plan.active_limbs + 1, "full copy modulus");
}

// Writes ntt_length words per prime into the residue pair, replacing its current contents.
void EngineRun::copy_into_residue_pair(const MontgomeryPair& residues, const char* label0,
                                       const char* label1) {
  const size_t t = plan.ntt_length;
  upload(buffers.residue0, residues.prime0, t, label0);
  upload(buffers.residue1, residues.prime1, t, label1);
}

std::vector<int64_t> EngineRun::read_folded_digits(const char* label) const {
  // Sized active_limbs + 1, so the digit beyond the active limbs is read as well.
  std::vector<int64_t> digits(plan.active_limbs + 1);
  cuda_check(cudaMemcpy(digits.data(), buffers.folded, digits.size() * sizeof(int64_t),
                        cudaMemcpyDeviceToHost),
             label);
  return digits;
}

void EngineRun::release_engine_resources() {
  // Each event is destroyed only if it exists and is then nulled, so a repeated call skips it.
  if (stop_event != nullptr) ignore_release_status(cudaEventDestroy(stop_event));
  if (start_event != nullptr) ignore_release_status(cudaEventDestroy(start_event));
  stop_event = nullptr;
  start_event = nullptr;
  // Executables are destroyed before the graphs they were instantiated from.
  for (cudaGraphExec_t exec : check_graph_execs) {
    if (exec != nullptr) ignore_release_status(cudaGraphExecDestroy(exec));
  }
  for (cudaGraph_t graph : check_graphs) {
    if (graph != nullptr) ignore_release_status(cudaGraphDestroy(graph));
  }
  // With the lists cleared and the buffers reset, a second call releases nothing more.
  check_graph_execs.clear();
  check_graphs.clear();
  free_device_buffers(buffers);
}

}  // namespace tavik
