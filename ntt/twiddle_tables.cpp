/*
 * Builds host twiddle tables level by level: make_twiddle_offsets gives each level's start, and
 * each level fills its half-length slots with successive powers of its root, found with
 * pow_mod_host.
 */
#include "ntt/twiddle_tables.h"

#include <cstddef>

namespace tavik {

std::vector<int> make_twiddle_offsets(int levels) {
  std::vector<int> offsets(static_cast<std::size_t>(levels) + 1, 0);
  for (int s = 1; s <= levels; ++s) offsets[s] = (1 << (s - 1)) - 1;
  return offsets;
}

std::vector<uint32_t> make_twiddle_table_host(int ntt_log2, uint32_t p, uint32_t g, bool inverse) {
  const std::vector<int> offsets = make_twiddle_offsets(ntt_log2);
  std::vector<uint32_t> table((std::size_t{1} << ntt_log2) - 1, 0);
  for (int s = 1; s <= ntt_log2; ++s) {
    const uint64_t len = uint64_t{1} << s;
    // When p - 1 < len the quotient is 0 and w is 1.
    uint32_t w = pow_mod_host(g, (p - 1) / len, p);
    // Raising w to p - 2 gives its inverse when p is prime.
    if (inverse) w = pow_mod_host(w, p - 2, p);
    uint64_t x = 1;
    for (uint64_t k = 0; k < len / 2; ++k) {
      table[offsets[s] + k] = static_cast<uint32_t>(x);
      // x and w are both below p, so their product fits in 64 bits before reduction.
      x = x * w % p;
    }
  }
  return table;
}

uint32_t pow_mod_host(uint32_t base, uint64_t exp, uint32_t mod) {
  uint64_t result = 1;
  uint64_t x = base;
  while (exp != 0) {
    if ((exp & 1) != 0) result = result * x % mod;
    x = x * x % mod;
    exp >>= 1;
  }
  return static_cast<uint32_t>(result);
}

}  // namespace tavik
