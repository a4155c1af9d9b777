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

// sum of digits[i] * radix^i modulo m (m >= 1), by Horner's rule from the
// most significant digit, each digit read as unsigned 64-bit, with 128-bit
// intermediates; 0 without digits.
template <typename Digit>
uint64_t digits_mod_u64(const Digit* digits, std::size_t count, uint64_t radix, uint64_t m) {
  static_assert(std::is_integral_v<Digit>);
  const uint64_t r = radix % m;
  uint64_t value = 0;
  for (std::size_t i = count; i-- > 0;) {
    const unsigned __int128 t =
        static_cast<unsigned __int128>(value) * r + static_cast<uint64_t>(digits[i]);
    value = static_cast<uint64_t>(t % m);
  }
  return value;
}

// (value mod 1000000007, value mod 1000000009); no digits give (0, 0).
template <typename Digit>
std::pair<uint64_t, uint64_t> residue_checksum(const Digit* digits, std::size_t count,
                                               uint64_t radix) {
  return {digits_mod_u64(digits, count, radix, kResidueChecksumModulus0),
          digits_mod_u64(digits, count, radix, kResidueChecksumModulus1)};
}

}  // namespace tavik
