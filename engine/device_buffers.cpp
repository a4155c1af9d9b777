/*
 * Releases every device buffer of a run in one pass, then resets the struct, so a later call
 * passes only null pointers.
 */
#include "engine/device_buffers.h"

#include <cuda_runtime_api.h>

#include "app/cuda_check.h"

namespace tavik {

void free_device_buffers(DeviceBuffers& b) {
  void* const pointers[] = {
      b.residue0,
      b.residue1,
      b.mul0,
      b.mul1,
      b.witness_square0,
      b.witness_square1,
      b.fwd0,
      b.fwd1,
      b.inv0,
      b.inv1,
      b.coeff,
      b.product_digits,
      b.modulus,
      b.folded,
      b.subtracted,
      b.compact_maps,
      b.compact_prefix,
      b.compact_scan.storage,
      b.quotient,
      b.remainder,
      b.unsigned_carry_maps,
      b.unsigned_carry_prefix,
      b.unsigned_carry_scan.storage,
      b.signed_carry_maps,
      b.signed_carry_prefix,
      b.signed_carry_scan.storage,
      b.powers,
      b.inverse,
      b.div_sum_values,
      b.div_sum_prefix,
      b.div_sum_scan.storage,
      b.div_maps,
      b.div_prefix,
      b.div_scan.storage,
      b.borrow_maps,
      b.borrow_prefix,
      b.borrow_scan.storage,
  };
  // Ties the list to the 37 numbered fields of DeviceBuffers, so a field added there must also be
  // listed here and the count raised.
  static_assert(sizeof pointers / sizeof pointers[0] == 37, "every buffer of the run");
  for (void* pointer : pointers) ignore_release_status(cudaFree(pointer));
  // Clears pointers and scan byte counts alike, so no freed address stays reachable.
  b = DeviceBuffers{};
}

}  // namespace tavik
