// Division by a divisor fixed for a whole run through its reciprocal
// floor((2^64 - 1) / d): one high multiply and one correction.
#pragma once

#include <cstdint>

#include "app/host_device.h"

namespace tavik {

struct FixedQuotient {
  uint64_t quotient;
  uint64_t remainder;
};

TAVIK_HOST_DEVICE inline uint64_t mul_high_u64(uint64_t a, uint64_t b) {
#if defined(__CUDA_ARCH__)
  return __umul64hi(a, b);
#else
  return static_cast<uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64);
#endif
}

// The reciprocal the kernels take: 0 for a divisor of 1, which they handle apart.
inline uint64_t fixed_divisor_reciprocal(uint64_t divisor) {
  return divisor <= 1 ? 0 : UINT64_MAX / divisor;
}

// divisor >= 2. With e = 2^64 - divisor * reciprocal <= divisor the estimate
// falls short of value / divisor by less than value / 2^64 < 1, so it is the
// quotient or one below it.
TAVIK_HOST_DEVICE inline FixedQuotient divide_fixed(uint64_t value, uint64_t divisor,
                                                    uint64_t reciprocal) {
  uint64_t quotient = mul_high_u64(value, reciprocal);
  uint64_t remainder = value - quotient * divisor;
  if (remainder >= divisor) {
    quotient += 1;
    remainder -= divisor;
  }
  return {quotient, remainder};
}

// The same, also for a divisor of 1 (quotient = value).
TAVIK_HOST_DEVICE inline FixedQuotient divide_fixed_or_one(uint64_t value, uint64_t divisor,
                                                           uint64_t reciprocal) {
  if (divisor == 1) return {value, 0};
  return divide_fixed(value, divisor, reciprocal);
}

}  // namespace tavik
