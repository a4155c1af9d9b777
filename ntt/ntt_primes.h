// The two NTT primes and their Montgomery constants (radix 2^32).
#pragma once

#include <cstdint>

namespace tavik {

inline constexpr uint32_t ntt_prime0 = 998244353u;   // 119 * 2^23 + 1
inline constexpr uint32_t ntt_prime1 = 1004535809u;  // 479 * 2^21 + 1
inline constexpr uint32_t kNttPrimitiveRoot = 3;
// p0 * p1, the modulus of the two-prime CRT.
inline constexpr uint64_t kCrtModulus = 1002772198720536577ull;

template <int Prime>
struct NttPrime;

template <>
struct NttPrime<0> {
  static constexpr uint32_t p = ntt_prime0;
  static constexpr uint32_t p_prime = 998244351u;   // -p^-1 mod 2^32 = p - 2
  static constexpr uint32_t mont_one = 301989884u;  // 2^32 mod p
  static constexpr uint32_t r2 = 932051910u;        // 2^64 mod p
};

template <>
struct NttPrime<1> {
  static constexpr uint32_t p = ntt_prime1;
  static constexpr uint32_t p_prime = 1004535807u;
  static constexpr uint32_t mont_one = 276824060u;
  static constexpr uint32_t r2 = 542374313u;
};

}  // namespace tavik
