#include "reduce/carry_scans.h"

#include <cub/device/device_scan.cuh>

namespace tavik {

cudaError_t scan_unsigned_carry_maps(void* temp, size_t& temp_bytes, const UnsignedCarryMap* in,
                                     UnsignedCarryMap* out, int items, cudaStream_t stream) {
  return cub::DeviceScan::InclusiveScan(temp, temp_bytes, in, out, UnsignedCarryCompose{}, items,
                                        stream);
}

cudaError_t scan_signed_carry_maps(void* temp, size_t& temp_bytes, const SignedCarryMap* in,
                                   SignedCarryMap* out, int items, cudaStream_t stream) {
  return cub::DeviceScan::InclusiveScan(temp, temp_bytes, in, out, SignedCarryCompose{}, items,
                                        stream);
}

cudaError_t scan_borrow_maps(void* temp, size_t& temp_bytes, const BorrowMap* in, BorrowMap* out,
                             int items, cudaStream_t stream) {
  return cub::DeviceScan::InclusiveScan(temp, temp_bytes, in, out, BorrowCompose{}, items, stream);
}

cudaError_t scan_compact_carry_words(void* temp, size_t& temp_bytes, const CompactCarryWord* in,
                                     CompactCarryWord* out, int items, cudaStream_t stream) {
  return cub::DeviceScan::InclusiveScan(temp, temp_bytes, in, out, CompactDualCompose{}, items,
                                        stream);
}

cudaError_t scan_affine_mod_maps(void* temp, size_t& temp_bytes, const AffineModMap* in,
                                 AffineModMap* out, AffineCompose compose, AffineModMap initial,
                                 int items, cudaStream_t stream) {
  return cub::DeviceScan::ExclusiveScan(temp, temp_bytes, in, out, compose, initial, items, stream);
}

cudaError_t exclusive_sum_u64(void* temp, size_t& temp_bytes, const uint64_t* in, uint64_t* out,
                              int items, cudaStream_t stream) {
  return cub::DeviceScan::ExclusiveSum(temp, temp_bytes, in, out, items, stream);
}

}  // namespace tavik
