// The device scans of the reduction. Each is called twice: once with a null
// `temp` to learn temp_bytes, then with storage of that size; the second
// call only enqueues work on `stream`. Input and output are separate arrays.
#pragma once

#include <cuda_runtime_api.h>

#include <cstddef>
#include <cstdint>

#include "reduce/carry_maps.h"

namespace tavik {

// Inclusive scans: out[t] joins in[0] .. in[t].
cudaError_t scan_unsigned_carry_maps(void* temp, size_t& temp_bytes, const UnsignedCarryMap* in,
                                     UnsignedCarryMap* out, int items, cudaStream_t stream);
cudaError_t scan_signed_carry_maps(void* temp, size_t& temp_bytes, const SignedCarryMap* in,
                                   SignedCarryMap* out, int items, cudaStream_t stream);
cudaError_t scan_borrow_maps(void* temp, size_t& temp_bytes, const BorrowMap* in, BorrowMap* out,
                             int items, cudaStream_t stream);
cudaError_t scan_compact_carry_words(void* temp, size_t& temp_bytes, const CompactCarryWord* in,
                                     CompactCarryWord* out, int items, cudaStream_t stream);

// Exclusive scan from `initial` (the identity {1 mod F, 0}): out[t] joins
// initial and in[0] .. in[t - 1].
cudaError_t scan_affine_mod_maps(void* temp, size_t& temp_bytes, const AffineModMap* in,
                                 AffineModMap* out, AffineCompose compose, AffineModMap initial,
                                 int items, cudaStream_t stream);

// out[t] = in[0] + ... + in[t - 1].
cudaError_t exclusive_sum_u64(void* temp, size_t& temp_bytes, const uint64_t* in, uint64_t* out,
                              int items, cudaStream_t stream);

}  // namespace tavik
