// Butterflies and the in-register levels of one work item, shared by the
// stage and tile kernels. Device code only: include from .cu files.
#pragma once

#include <cstdint>

#include "app/host_device.h"
#include "ntt/montgomery.h"

// Fully unrolled loops keep a work item's points in registers.
#if defined(__CUDACC__)
#define TAVIK_UNROLL _Pragma("unroll")
#else
#define TAVIK_UNROLL _Pragma("GCC unroll 16")
#endif

namespace tavik {

// (u, v) -> (u + v, (u - v) * w)
template <int Prime>
TAVIK_DEVICE_INLINE void dif_butterfly(uint32_t& u, uint32_t& v, uint32_t w) {
  const uint32_t sum = mod_add<Prime>(u, v);
  v = mont_mul<Prime>(mod_sub<Prime>(u, v), w);
  u = sum;
}

// (u, v) -> (u + v * w, u - v * w)
template <int Prime>
TAVIK_DEVICE_INLINE void dit_butterfly(uint32_t& u, uint32_t& v, uint32_t w) {
  const uint32_t vw = mont_mul<Prime>(v, w);
  v = mod_sub<Prime>(u, vw);
  u = mod_add<Prime>(u, vw);
}

// K forward levels on the points x[m] = a[base + m*e] of one work item, from
// the top level down; tw[t] points at the first entry of the t-th level and r
// is the item's distance from its block start.
template <int Prime, int K>
TAVIK_DEVICE_INLINE void dif_levels(uint32_t (&x)[1 << K], const uint32_t* const (&tw)[K], int r,
                                    int e) {
  TAVIK_UNROLL
  for (int t = 0; t < K; ++t) {
    const int span = 1 << (K - 1 - t);
    TAVIK_UNROLL
    for (int m = 0; m < (1 << K); ++m) {
      if ((m & span) != 0) continue;
      dif_butterfly<Prime>(x[m], x[m + span], tw[t][r + (m & (span - 1)) * e]);
    }
  }
}

// K inverse levels, from the bottom level up; otherwise as dif_levels.
template <int Prime, int K>
TAVIK_DEVICE_INLINE void dit_levels(uint32_t (&x)[1 << K], const uint32_t* const (&tw)[K], int r,
                                    int e) {
  TAVIK_UNROLL
  for (int t = 0; t < K; ++t) {
    const int span = 1 << t;
    TAVIK_UNROLL
    for (int m = 0; m < (1 << K); ++m) {
      if ((m & span) != 0) continue;
      dit_butterfly<Prime>(x[m], x[m + span], tw[t][r + (m & (span - 1)) * e]);
    }
  }
}

enum class ItemPass { forward, inverse, inverse_scaled };

// One work item of one prime: loads points[m*e], runs its K levels in
// registers (scaled by a plain factor after an inverse pass when asked),
// stores them back.
template <int Prime, int K, ItemPass Pass>
TAVIK_DEVICE_INLINE void transform_item(uint32_t* points, int e, const uint32_t* const (&tw)[K],
                                        int r, uint32_t scale) {
  uint32_t x[1 << K];
  TAVIK_UNROLL
  for (int m = 0; m < (1 << K); ++m) x[m] = points[m * e];
  if constexpr (Pass == ItemPass::forward) {
    dif_levels<Prime, K>(x, tw, r, e);
  } else {
    dit_levels<Prime, K>(x, tw, r, e);
  }
  if constexpr (Pass == ItemPass::inverse_scaled) {
    TAVIK_UNROLL
    for (int m = 0; m < (1 << K); ++m) x[m] = mont_mul<Prime>(x[m], scale);
  }
  TAVIK_UNROLL
  for (int m = 0; m < (1 << K); ++m) points[m * e] = x[m];
}

}  // namespace tavik
