// One modular square or multiply: forward NTT, product and inverse NTT, CRT
// and exact carry, division of the high part by F, fold by the full or the
// compact path. Only enqueues, so runs of it can be captured into graphs.
#include "app/cuda_check.h"
#include "engine/engine_run.h"
#include "ntt/ntt_drivers.h"
#include "reduce/carry_scans.h"
#include "reduce/compact_fold_kernels.h"
#include "reduce/crt_carry_kernels.h"
#include "reduce/division_kernels.h"
#include "reduce/fold_kernels.h"
#include "reduce/reduce_grid.h"

namespace tavik {

// All launches go on the one stream and each stage reads the buffer the previous one wrote, so the
// order here is the data dependency. Both fold paths end by writing new residues into residue0 and
// residue1, which the next call transforms again.
void EngineRun::multiply_and_reduce(const uint32_t* m0, const uint32_t* m1) {
  DeviceBuffers& b = buffers;
  const int t = plan.ntt_length;
  const int a = plan.active_limbs;
  const int m = plan.low;
  const int h = plan.high;
  const int s = plan.carry_segments;
  const int w = plan.compact_width;
  const uint64_t r = plan.radix;
  const uint32_t f = plan.fold_divisor_u32();
  // The plan fixed the block counts of the per-entry, per-segment and per-digit launches.
  const ReduceGrid grid_t{plan.length_grid};
  const ReduceGrid grid_s{plan.segment_grid};
  const ReduceGrid grid_h{plan.high_grid};
  // Per-digit grid for the a + 1 folded digits, the guard limb included, used by the borrow maps.
  const ReduceGrid grid_b = reduce_grid_for(a + 1);
  const ReduceGrid grid_w = reduce_grid_for(plan.compact_segments);

  // Forward transform in place, then the inverse transform with the pointwise product applied;
  // null m0 squares, otherwise (m0, m1) multiply, and the inverse scales undo the length factor.
  ntt2_forward_dif_mont(b.residue0, b.residue1, plan.ntt_log2, b.fwd0, b.fwd1, plan.twiddle_offsets,
                        stream);
  ntt2_inverse_product_dit_mont(b.residue0, b.residue1, plan.ntt_log2, b.inv0, b.inv1,
                                plan.twiddle_offsets, plan.inverse_scale0, plan.inverse_scale1, m0,
                                m1, stream);

  // The raw CRT output in coeff is only for check_product_stage; a product of two a-digit numbers
  // has 2a - 1 coefficients.
  if (debug_stage_checks) {
    launch_crt2_raw(b.residue0, b.residue1, b.coeff, 2 * a - 1, grid_t, stream);
    cuda_check(cudaGetLastError(), "full debug CRT launch");
  }
  // Carries are resolved in three passes: per-segment carry maps, a scan over the s segments, then
  // an apply pass that adds each segment's incoming carry, so carries cross the whole product
  // without a serial walk.
  launch_crt2_unsigned_segment_prepare(b.residue0, b.residue1, b.product_digits,
                                       b.unsigned_carry_maps, 2 * a - 1, t, r, radix_reciprocal,
                                       carry_lookahead_digits, grid_s, stream);
  cuda_check(scan_unsigned_carry_maps(b.unsigned_carry_scan.storage, b.unsigned_carry_scan.bytes,
                                      b.unsigned_carry_maps, b.unsigned_carry_prefix, s, stream),
             "full unsigned carry scan");
  launch_unsigned_segment_apply(b.product_digits, b.unsigned_carry_prefix, t, r, radix_reciprocal,
                                grid_s, stream);
  if (debug_stage_checks) check_product_stage(m0);

  // The strategy was fixed at set-up; each case writes quotient and remainder from the h digits
  // above the low m, and they differ in how the dependence between digits is carried: no scan, a
  // 64-bit exclusive prefix sum, or a scan of affine maps.
  switch (division.strategy) {
    case DivisionStrategy::radix_multiple:
      // This case takes r / f and f and runs one pass over the high digits with no scan.
      launch_emit_div_radix_multiple(b.product_digits, m, h, r / f, f, fold_reciprocal, b.quotient,
                                     b.remainder, grid_h, stream);
      break;
    case DivisionStrategy::weighted:
      launch_make_weighted_div_sum(b.product_digits, m, h, r, division.gcd_divisor,
                                   division.gcd_reciprocal, division.coprime_divisor,
                                   division.coprime_reciprocal, b.inverse, b.div_sum_values, grid_h,
                                   stream);
      cuda_check(exclusive_sum_u64(b.div_sum_scan.storage, b.div_sum_scan.bytes, b.div_sum_values,
                                   b.div_sum_prefix, h, stream),
                 "weighted exact sum scan");
      launch_emit_weighted_div_sum(b.product_digits, m, h, r, division.gcd_divisor,
                                   division.gcd_reciprocal, division.coprime_divisor,
                                   division.coprime_reciprocal, b.powers, b.div_sum_prefix,
                                   b.quotient, b.remainder, grid_h, stream);
      break;
    case DivisionStrategy::sum:
      launch_make_div_sum_values(b.product_digits, m, h, b.div_sum_values, grid_h, stream);
      cuda_check(exclusive_sum_u64(b.div_sum_scan.storage, b.div_sum_scan.bytes, b.div_sum_values,
                                   b.div_sum_prefix, h, stream),
                 "full div sum scan");
      launch_emit_div_from_sum_prefix(b.product_digits, m, h, r, f, fold_reciprocal,
                                      b.div_sum_prefix, b.quotient, b.remainder, grid_h, stream);
      break;
    case DivisionStrategy::affine:
      // Each digit's map gets r mod f as its factor, and the scan composes the maps with
      // division.affine_compose starting from division.initial_map; the emit pass reads each
      // prefix.
      launch_make_div_affine_maps(b.product_digits, m, h, static_cast<uint32_t>(r % f), f,
                                  b.div_maps, grid_h, stream);
      cuda_check(
          scan_affine_mod_maps(b.div_scan.storage, b.div_scan.bytes, b.div_maps, b.div_prefix,
                               division.affine_compose, division.initial_map, h, stream),
          "full div affine scan");
      launch_emit_div_from_prefix(b.product_digits, m, h, r, f, fold_reciprocal, b.div_prefix,
                                  b.quotient, b.remainder, grid_h, stream);
      break;
  }
  if (debug_stage_checks) check_division_stage();

  // compact_condition picks the fold path: the compact path works at width w over compact_segments
  // with one signed scan and emits residues directly; the full path folds with signed segment
  // carries, then a borrow scan decides the conditional subtraction of the modulus.
  if (plan.compact_condition) {
    launch_compact_dual_prepare(b.product_digits, b.quotient, b.remainder, b.modulus, b.subtracted,
                                b.compact_maps, m, h, a, w, plan.c, r, radix_reciprocal, grid_w,
                                stream);
    cuda_check(
        scan_compact_carry_words(b.compact_scan.storage, b.compact_scan.bytes, b.compact_maps,
                                 b.compact_prefix, plan.compact_segments, stream),
        "compact signed carry scan");
    launch_compact_dual_emit(b.product_digits, b.subtracted, b.folded, b.compact_prefix, b.residue0,
                             b.residue1, w, a, t, static_cast<int64_t>(r), grid_t, stream);
  } else {
    launch_folded_signed_segment_prepare(b.product_digits, b.quotient, b.remainder, b.modulus,
                                         b.folded, b.signed_carry_maps, m, h, a, t, plan.c, r,
                                         radix_reciprocal, carry_lookahead_digits, grid_s, stream);
    cuda_check(scan_signed_carry_maps(b.signed_carry_scan.storage, b.signed_carry_scan.bytes,
                                      b.signed_carry_maps, b.signed_carry_prefix, s, stream),
               "full signed carry scan");
    launch_signed_segment_apply(b.folded, b.signed_carry_prefix, t, r, radix_reciprocal, grid_s,
                                stream);
    // Borrow maps cover a + 1 digits so the guard limb takes part in the comparison with the
    // modulus.
    launch_make_borrow_maps(b.folded, b.modulus, b.borrow_maps, a + 1, grid_b, stream);
    cuda_check(scan_borrow_maps(b.borrow_scan.storage, b.borrow_scan.bytes, b.borrow_maps,
                                b.borrow_prefix, a + 1, stream),
               "full borrow scan");
    // The last pass emits residues of length t from the a active digits, as the next forward
    // transform expects.
    launch_emit_conditional_subtract_and_rns2_mont(b.folded, b.modulus, b.borrow_prefix, b.residue0,
                                                   b.residue1, a + 1, a, t, static_cast<int64_t>(r),
                                                   grid_t, stream);
  }
}

}  // namespace tavik
