// Host forms of the operands: radix-R digits and Montgomery residues.
#pragma once

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <vector>

namespace tavik {

// The `digits` radix-R digits of value >= 0, least significant first; throws
// "value does not fit selected radix representation" when value >= R^digits.
std::vector<int64_t> cpp_int_to_radix_digits(const boost::multiprecision::cpp_int& value,
                                             uint64_t radix, int digits);

// sum of digits[i] * R^i, by Horner's rule from the most significant digit.
template <typename Digit>
boost::multiprecision::cpp_int radix_digits_value(const Digit* digits, int count, uint64_t radix) {
  boost::multiprecision::cpp_int value = 0;
  for (int i = count - 1; i >= 0; --i) value = value * radix + digits[i];
  return value;
}

// `length` Montgomery residues modulo ntt_prime0 and ntt_prime1 of digits
// below both primes, zero above the digits.
struct MontgomeryPair {
  std::vector<uint32_t> prime0;
  std::vector<uint32_t> prime1;
};
MontgomeryPair montgomery_residues(const std::vector<int64_t>& digits, int length);

}  // namespace tavik
