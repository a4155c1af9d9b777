/*
 * Uses the device residue pair as scratch to step the witness through successive odd powers. Each
 * power is copied into its table slot and transformed there, and afterwards the start state is put
 * back.
 */
#include "engine/odd_power_table.h"

#include "app/cuda_check.h"
#include "ntt/ntt_drivers.h"

namespace tavik {

void build_odd_power_table(EngineRun& run) {
  DeviceBuffers& b = run.buffers;
  const RepresentationPlan& plan = run.plan;
  const size_t t = plan.ntt_length;

  // Starts the pair at the witness; each step multiplies by witness^2, so slot s receives
  // witness^(2s+1).
  run.copy_into_residue_pair(run.host_witness_residues, "check seed odd powers0",
                             "check seed odd powers1");
  for (int slot = 1; slot < run.multiplier_slots(); ++slot) {
    run.multiply_and_reduce(b.witness_square0, b.witness_square1);
    uint32_t* slot0 = b.mul0 + slot * t;
    uint32_t* slot1 = b.mul1 + slot * t;
    cuda_check(cudaMemcpy(slot0, b.residue0, t * sizeof(uint32_t), cudaMemcpyDeviceToDevice),
               "check copy odd power0");
    cuda_check(cudaMemcpy(slot1, b.residue1, t * sizeof(uint32_t), cudaMemcpyDeviceToDevice),
               "check copy odd power1");
    // Transforms only the slot copy in place; the residue pair is left as the input of the next
    // multiply.
    ntt2_forward_dif_mont(slot0, slot1, plan.ntt_log2, b.fwd0, b.fwd1, plan.twiddle_offsets,
                          run.stream);
  }

  run.copy_into_residue_pair(run.host_start_residues, "check reset residue0",
                             "check reset residue1");
  // Zeroes all T entries first because the start digits may cover fewer than T positions.
  cuda_check(cudaMemsetAsync(b.folded, 0, t * sizeof(int64_t), run.stream),
             "check reset folded residue");
  cuda_check(
      cudaMemcpyAsync(b.folded, run.start_digits.data(), run.start_digits.size() * sizeof(int64_t),
                      cudaMemcpyHostToDevice, run.stream),
      "check restore folded residue");
  cuda_check(cudaStreamSynchronize(run.stream), "check table setup synchronize");
}

}  // namespace tavik
