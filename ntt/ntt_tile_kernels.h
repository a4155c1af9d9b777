// Launchers of the 2048-point shared-memory tile kernels and of the
// element-wise product and scale kernels, under the grid and block the
// caller chose. All work in place on both primes.
#pragma once

#include <cuda_runtime_api.h>

#include <cstdint>

#include "ntt/ntt_launch_geometry.h"

namespace tavik {

// Levels 11 .. 1 of the forward transform of every tile (tiles = length/2048);
// fwd0/fwd1 are the table bases.
void launch_ntt_tile_dif_mont(NttLaunchShape shape, cudaStream_t stream, uint32_t* a0, uint32_t* a1,
                              const uint32_t* fwd0, const uint32_t* fwd1, int tiles);

// a = a*a (square) or a = a*b pointwise, then levels 1 .. 11 of the inverse
// transform of every tile. The square form reads nothing through b0/b1.
void launch_ntt_tile_product_dit_mont(NttLaunchShape shape, cudaStream_t stream, bool square,
                                      uint32_t* a0, uint32_t* a1, const uint32_t* b0,
                                      const uint32_t* b1, const uint32_t* inv0,
                                      const uint32_t* inv1, int tiles);

// a[i] = a[i]*a[i]; the grid must cover `elements` threads.
void launch_pointwise_square2_mont(NttLaunchShape shape, cudaStream_t stream, uint32_t* a0,
                                   uint32_t* a1, int elements);

// a[i] = a[i]*b[i]; the grid must cover `elements` threads.
void launch_pointwise_mul2_mont(NttLaunchShape shape, cudaStream_t stream, uint32_t* a0,
                                uint32_t* a1, const uint32_t* b0, const uint32_t* b1, int elements);

// a[i] = mont_mul(a[i], factor of its prime); the grid must cover `elements`.
void launch_scale2_from_mont(NttLaunchShape shape, cudaStream_t stream, uint32_t* a0, uint32_t* a1,
                             int elements, uint32_t inverse_scale0, uint32_t inverse_scale1);

}  // namespace tavik
