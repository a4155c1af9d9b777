// Digit arithmetic shared by the segment kernels: floor-division
// normalisation of signed digits, the fold value of one digit and the
// saturating threshold sums of a segment's low digits.
#pragma once

#include <cstdint>

#include "app/host_device.h"
#include "reduce/fixed_divisor.h"

namespace tavik {

struct SignedDigit {
  int64_t digit;  // in [0, radix)
  int64_t carry;  // floor(value / radix)
};

TAVIK_HOST_DEVICE inline SignedDigit normalise_signed(int64_t value, uint64_t radix,
                                                      uint64_t radix_reciprocal) {
  const uint64_t magnitude =
      value >= 0 ? static_cast<uint64_t>(value) : 0 - static_cast<uint64_t>(value);
  const FixedQuotient d = divide_fixed(magnitude, radix, radix_reciprocal);
  const int64_t q = static_cast<int64_t>(d.quotient);
  const int64_t rem = static_cast<int64_t>(d.remainder);
  if (value >= 0) return {rem, q};
  if (rem != 0) return {static_cast<int64_t>(radix) - rem, -q - 1};
  return {0, -q};
}

// Digit i of the folded value X = low part + r * R^m - c * Q (+ N when c = +1),
// congruent to the product since F * R^m = -c (mod N). Any c but +1 is -1.
TAVIK_HOST_DEVICE inline int64_t fold_value(const int64_t* product_digits, const uint64_t* quotient,
                                            const uint64_t* remainder, const int64_t* modulus,
                                            int i, int low, int high, int active_limbs, int c) {
  int64_t v = i < low ? product_digits[i] : 0;
  if (i < high) {
    const int64_t q = static_cast<int64_t>(quotient[i]);
    v += c == 1 ? -q : q;
  }
  if (i == low) v += static_cast<int64_t>(remainder[0]);
  if (c == 1 && i < active_limbs) v += modulus[i];
  return v;
}

// 1 + sum of e_k * R^k over the digits added, saturating at UINT64_MAX (a
// threshold no 64-bit carry reaches).
struct SaturatingThreshold {
  uint64_t value = 1;
  uint64_t weight = 1;

  TAVIK_HOST_DEVICE void add(uint64_t e, uint64_t radix) {
    if (value != UINT64_MAX && e != 0) {
      if (weight == UINT64_MAX || e > (UINT64_MAX - value) / weight) {
        value = UINT64_MAX;
      } else {
        value += e * weight;
      }
    }
    weight = (weight == UINT64_MAX || weight > UINT64_MAX / radix) ? UINT64_MAX : weight * radix;
  }
};

}  // namespace tavik
