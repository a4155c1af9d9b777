// Tile kernels do the lowest eleven levels of a transform inside 2048-point
// tiles in shared memory, one block per tile at a time; the element-wise
// kernels cover the transforms without tiles.
#include <cuda_runtime.h>

#include "app/kernel_launch.h"
#include "ntt/ntt_butterflies.h"
#include "ntt/ntt_tile_kernels.h"

namespace tavik {

namespace {

constexpr int kTileRadix8Items = ntt_tile_points / 8;
constexpr int kTileRadix4Items = ntt_tile_points / 4;

TAVIK_DEVICE_INLINE int thread_in_block() { return static_cast<int>(threadIdx.x); }
TAVIK_DEVICE_INLINE int threads_in_block() { return static_cast<int>(blockDim.x); }

// Levels top .. top-2 of one prime's tile.
template <int Prime>
TAVIK_DEVICE_INLINE void tile_radix8_dif(uint32_t* s, const uint32_t* table, int top) {
  const int shift = top - 3;
  const int e = 1 << shift;
  const uint32_t* const tw[] = {table + (1 << (top - 1)) - 1, table + (1 << (top - 2)) - 1,
                                table + e - 1};
  for (int j = thread_in_block(); j < kTileRadix8Items; j += threads_in_block()) {
    const int q = j >> shift;
    const int r = j & (e - 1);
    transform_item<Prime, 3, ItemPass::forward>(s + (q << top) + r, e, tw, r, 0);
  }
}

// Levels bottom .. bottom+2 of one prime's tile.
template <int Prime>
TAVIK_DEVICE_INLINE void tile_radix8_dit(uint32_t* s, const uint32_t* table, int bottom) {
  const int shift = bottom - 1;
  const int e = 1 << shift;
  const uint32_t* const tw[] = {table + e - 1, table + 2 * e - 1, table + 4 * e - 1};
  for (int j = thread_in_block(); j < kTileRadix8Items; j += threads_in_block()) {
    const int q = j >> shift;
    const int r = j - (q << shift);
    transform_item<Prime, 3, ItemPass::inverse>(s + r + (q << (bottom + 2)), e, tw, r, 0);
  }
}

// Levels 2 and 1 on the points 4j .. 4j+3; w holds table entries 0, 1, 2.
template <int Prime>
TAVIK_DEVICE_INLINE void radix4_dif_low(uint32_t* x, const uint32_t (&w)[3]) {
  dif_butterfly<Prime>(x[0], x[2], w[1]);
  dif_butterfly<Prime>(x[1], x[3], w[2]);
  dif_butterfly<Prime>(x[0], x[1], w[0]);
  dif_butterfly<Prime>(x[2], x[3], w[0]);
}

TAVIK_DEVICE_INLINE void tile_radix4_dif_low(uint32_t* s0, uint32_t* s1, const uint32_t* fwd0,
                                             const uint32_t* fwd1) {
  if (thread_in_block() >= kTileRadix4Items) return;
  const uint32_t w0[] = {fwd0[0], fwd0[1], fwd0[2]};
  const uint32_t w1[] = {fwd1[0], fwd1[1], fwd1[2]};
  for (int j = thread_in_block(); j < kTileRadix4Items; j += threads_in_block()) {
    radix4_dif_low<0>(s0 + 4 * j, w0);
    radix4_dif_low<1>(s1 + 4 * j, w1);
  }
}

// Levels 10 and 11 on the points j, j+512, j+1024, j+1536.
template <int Prime>
TAVIK_DEVICE_INLINE void tile_radix4_dit_high(uint32_t* s, const uint32_t* table) {
  constexpr int quarter = ntt_tile_points / 4;
  for (int j = thread_in_block(); j < quarter; j += threads_in_block()) {
    const uint32_t level10 = table[quarter - 1 + j];
    dit_butterfly<Prime>(s[j], s[j + quarter], level10);
    dit_butterfly<Prime>(s[j + 2 * quarter], s[j + 3 * quarter], level10);
    dit_butterfly<Prime>(s[j], s[j + 2 * quarter], table[2 * quarter - 1 + j]);
    dit_butterfly<Prime>(s[j + quarter], s[j + 3 * quarter], table[3 * quarter - 1 + j]);
  }
}

TAVIK_DEVICE_INLINE void store_tile(uint32_t* g0, uint32_t* g1, const uint32_t* s0,
                                    const uint32_t* s1) {
  for (int i = thread_in_block(); i < ntt_tile_points; i += threads_in_block()) {
    g0[i] = s0[i];
    g1[i] = s1[i];
  }
}

}  // namespace

// Every thread of a block walks the same tiles, so the barriers are uniform.
__global__ void ntt_tile_dif_mont_kernel(uint32_t* a0, uint32_t* a1, const uint32_t* fwd0,
                                         const uint32_t* fwd1, int tiles) {
  __shared__ uint32_t s0[ntt_tile_points];
  __shared__ uint32_t s1[ntt_tile_points];
  for (int t = static_cast<int>(blockIdx.x); t < tiles; t += static_cast<int>(gridDim.x)) {
    uint32_t* g0 = a0 + t * ntt_tile_points;
    uint32_t* g1 = a1 + t * ntt_tile_points;
    for (int i = thread_in_block(); i < ntt_tile_points; i += threads_in_block()) {
      s0[i] = g0[i];
      s1[i] = g1[i];
    }
    __syncthreads();
    for (int top = 11; top >= 5; top -= 3) {
      tile_radix8_dif<0>(s0, fwd0, top);
      tile_radix8_dif<1>(s1, fwd1, top);
      __syncthreads();
    }
    tile_radix4_dif_low(s0, s1, fwd0, fwd1);
    __syncthreads();
    store_tile(g0, g1, s0, s1);
    __syncthreads();
  }
}

template <bool square>
__global__ void ntt_tile_product_dit_mont_kernel(uint32_t* a0, uint32_t* a1, const uint32_t* b0,
                                                 const uint32_t* b1, const uint32_t* inv0,
                                                 const uint32_t* inv1, int tiles) {
  __shared__ uint32_t s0[ntt_tile_points];
  __shared__ uint32_t s1[ntt_tile_points];
  for (int t = static_cast<int>(blockIdx.x); t < tiles; t += static_cast<int>(gridDim.x)) {
    uint32_t* g0 = a0 + t * ntt_tile_points;
    uint32_t* g1 = a1 + t * ntt_tile_points;
    for (int i = thread_in_block(); i < ntt_tile_points; i += threads_in_block()) {
      if constexpr (square) {
        s0[i] = mont_mul<0>(g0[i], g0[i]);
        s1[i] = mont_mul<1>(g1[i], g1[i]);
      } else {
        s0[i] = mont_mul<0>(g0[i], b0[t * ntt_tile_points + i]);
        s1[i] = mont_mul<1>(g1[i], b1[t * ntt_tile_points + i]);
      }
    }
    __syncthreads();
    for (int bottom = 1; bottom <= 7; bottom += 3) {
      tile_radix8_dit<0>(s0, inv0, bottom);
      tile_radix8_dit<1>(s1, inv1, bottom);
      __syncthreads();
    }
    tile_radix4_dit_high<0>(s0, inv0);
    tile_radix4_dit_high<1>(s1, inv1);
    __syncthreads();
    store_tile(g0, g1, s0, s1);
    __syncthreads();
  }
}

__global__ void pointwise_square2_mont_kernel(uint32_t* a0, uint32_t* a1, int elements) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= elements) return;
  a0[i] = mont_mul<0>(a0[i], a0[i]);
  a1[i] = mont_mul<1>(a1[i], a1[i]);
}

__global__ void pointwise_mul2_mont_kernel(uint32_t* a0, uint32_t* a1, const uint32_t* b0,
                                           const uint32_t* b1, int elements) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= elements) return;
  a0[i] = mont_mul<0>(a0[i], b0[i]);
  a1[i] = mont_mul<1>(a1[i], b1[i]);
}

__global__ void scale2_from_mont_kernel(uint32_t* a0, uint32_t* a1, int elements,
                                        uint32_t inverse_scale0, uint32_t inverse_scale1) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i >= elements) return;
  a0[i] = mont_mul<0>(a0[i], inverse_scale0);
  a1[i] = mont_mul<1>(a1[i], inverse_scale1);
}

void launch_ntt_tile_dif_mont(NttLaunchShape shape, cudaStream_t stream, uint32_t* a0, uint32_t* a1,
                              const uint32_t* fwd0, const uint32_t* fwd1, int tiles) {
  const dim3 grid(shape.grid_x, shape.grid_y), block(shape.block_x);
  TAVIK_LAUNCH(ntt_tile_dif_mont_kernel, grid, block, stream, a0, a1, fwd0, fwd1, tiles);
}

void launch_ntt_tile_product_dit_mont(NttLaunchShape shape, cudaStream_t stream, bool square,
                                      uint32_t* a0, uint32_t* a1, const uint32_t* b0,
                                      const uint32_t* b1, const uint32_t* inv0,
                                      const uint32_t* inv1, int tiles) {
  const dim3 grid(shape.grid_x, shape.grid_y), block(shape.block_x);
  if (square) {
    const uint32_t* const none = nullptr;
    TAVIK_LAUNCH(ntt_tile_product_dit_mont_kernel<true>, grid, block, stream, a0, a1, none, none,
                 inv0, inv1, tiles);
  } else {
    TAVIK_LAUNCH(ntt_tile_product_dit_mont_kernel<false>, grid, block, stream, a0, a1, b0, b1, inv0,
                 inv1, tiles);
  }
}

void launch_pointwise_square2_mont(NttLaunchShape shape, cudaStream_t stream, uint32_t* a0,
                                   uint32_t* a1, int elements) {
  const dim3 grid(shape.grid_x, shape.grid_y), block(shape.block_x);
  TAVIK_LAUNCH(pointwise_square2_mont_kernel, grid, block, stream, a0, a1, elements);
}

void launch_pointwise_mul2_mont(NttLaunchShape shape, cudaStream_t stream, uint32_t* a0,
                                uint32_t* a1, const uint32_t* b0, const uint32_t* b1,
                                int elements) {
  const dim3 grid(shape.grid_x, shape.grid_y), block(shape.block_x);
  TAVIK_LAUNCH(pointwise_mul2_mont_kernel, grid, block, stream, a0, a1, b0, b1, elements);
}

void launch_scale2_from_mont(NttLaunchShape shape, cudaStream_t stream, uint32_t* a0, uint32_t* a1,
                             int elements, uint32_t inverse_scale0, uint32_t inverse_scale1) {
  const dim3 grid(shape.grid_x, shape.grid_y), block(shape.block_x);
  TAVIK_LAUNCH(scale2_from_mont_kernel, grid, block, stream, a0, a1, elements, inverse_scale0,
               inverse_scale1);
}

}  // namespace tavik
