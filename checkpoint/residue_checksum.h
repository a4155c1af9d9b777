// The residue checksum of the result, prefix-checksum and checkpoint-info
// lines: the value of radix digits modulo 1000000007 and 1000000009.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace tavik {

inline constexpr uint64_t kResidueChecksumModulus0 = 1000000007;
inline constexpr uint64_t kResidueChecksumModulus1 = 1000000009;

// sum of digits[i] * radix^i modulo m, by Horner's rule from the most
// significant digit. value and r stay below 2^30, so value * r + digit fits
// in 64 bits.
template <typename Digit>
uint64_t residue_digits_mod(const Digit* digits, std::size_t count, uint64_t radix, uint64_t m) {
  static_assert(std::is_integral_v<Digit>);
  const uint64_t r = radix % m;
  uint64_t value = 0;
  for (std::size_t i = count; i-- > 0;) {
    uint64_t digit;
    if constexpr (std::is_signed_v<Digit>) {
      const int64_t signed_m = static_cast<int64_t>(m);
      digit =
          static_cast<uint64_t>((static_cast<int64_t>(digits[i]) % signed_m + signed_m) % signed_m);
    } else {
      digit = static_cast<uint64_t>(digits[i]) % m;
    }
    value = (value * r + digit) % m;
  }
  return value;
}

// (value mod 1000000007, value mod 1000000009); no digits give (0, 0).
template <typename Digit>
std::pair<uint64_t, uint64_t> residue_checksum(const Digit* digits, std::size_t count,
                                               uint64_t radix) {
  return {residue_digits_mod(digits, count, radix, kResidueChecksumModulus0),
          residue_digits_mod(digits, count, radix, kResidueChecksumModulus1)};
}

}  // namespace tavik
