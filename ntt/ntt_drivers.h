// The two-prime transforms of an array pair in place. Both drivers only
// enqueue work on `stream` (no allocation, copy, synchronisation or device
// query), so they can be captured into a graph; every launch is checked and
// a failed one throws std::runtime_error.
#pragma once

#include <cuda_runtime_api.h>

#include <cstdint>
#include <vector>

namespace tavik {

// Forward transform of Montgomery-form a0/a1 (2^ntt_log2 values, natural
// order) into bit-reversed order, Montgomery form. fwd0/fwd1 are the forward
// tables and twiddle_offsets comes from make_twiddle_offsets(ntt_log2).
void ntt2_forward_dif_mont(uint32_t* a0, uint32_t* a1, int ntt_log2, const uint32_t* fwd0,
                           const uint32_t* fwd1, const std::vector<int>& twiddle_offsets,
                           cudaStream_t stream);

// Pointwise product of the forward transforms a and b (a squaring when b0
// is null; b1 is then not used), the inverse transform and the scaling:
// element i becomes inverse_scale * ntt_length * (cyclic convolution)_i in
// plain form, natural order.
void ntt2_inverse_product_dit_mont(uint32_t* a0, uint32_t* a1, int ntt_log2, const uint32_t* inv0,
                                   const uint32_t* inv1, const std::vector<int>& twiddle_offsets,
                                   uint32_t inverse_scale0, uint32_t inverse_scale1,
                                   const uint32_t* b0, const uint32_t* b1, cudaStream_t stream);

}  // namespace tavik
