// Montgomery arithmetic modulo one NTT prime, one copy per prime so that the
// constants are immediates. Inputs are reduced below p (one operand of
// mont_mul may be any 32-bit value); results are fully reduced.
#pragma once

#include <cstdint>

#include "app/host_device.h"
#include "ntt/ntt_primes.h"

namespace tavik {

TAVIK_HOST_DEVICE inline uint32_t mul_high_u32(uint32_t a, uint32_t b) {
#if defined(__CUDA_ARCH__)
  return __umulhi(a, b);
#else
  return static_cast<uint32_t>((static_cast<uint64_t>(a) * b) >> 32);
#endif
}

// a * b * 2^-32 mod p: four 32-bit multiplies, no 64-bit arithmetic.
template <int Prime>
TAVIK_HOST_DEVICE inline uint32_t mont_mul(uint32_t a, uint32_t b) {
  constexpr uint32_t p = NttPrime<Prime>::p;
  const uint32_t lo = a * b;
  const uint32_t hi = mul_high_u32(a, b);
  const uint32_t m = lo * NttPrime<Prime>::p_prime;
  // lo + (m * p mod 2^32) is a multiple of 2^32: its carry is exactly lo != 0.
  const uint32_t u = hi + mul_high_u32(m, p) + (lo != 0 ? 1u : 0u);
  return u >= p ? u - p : u;
}

template <int Prime>
TAVIK_HOST_DEVICE inline uint32_t mod_add(uint32_t a, uint32_t b) {
  constexpr uint32_t p = NttPrime<Prime>::p;
  const uint32_t s = a + b;
  return s >= p ? s - p : s;
}

template <int Prime>
TAVIK_HOST_DEVICE inline uint32_t mod_sub(uint32_t a, uint32_t b) {
  constexpr uint32_t p = NttPrime<Prime>::p;
  return a < b ? a - b + p : a - b;
}

// Host entry into Montgomery form: x * 2^32 mod p with a 64-bit product.
template <int Prime>
inline uint32_t to_montgomery_host(uint64_t x) {
  return static_cast<uint32_t>(x % NttPrime<Prime>::p * NttPrime<Prime>::mont_one %
                               NttPrime<Prime>::p);
}

}  // namespace tavik
