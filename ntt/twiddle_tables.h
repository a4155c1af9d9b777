// Twiddle tables: one table per prime and direction, level s (half-length
// h = 2^(s-1)) at entries h-1 .. 2h-2, entry h-1+r = w_s^r.
#pragma once

#include <cstdint>
#include <vector>

namespace tavik {

// Entry 0 = 0 and entry s = 2^(s-1) - 1, the start of level s in a table.
std::vector<int> make_twiddle_offsets(int levels);

// Plain-form table of 2^ntt_log2 - 1 entries; w_s = g^((p-1)/2^s) mod p, or
// its inverse for an inverse table. Empty for ntt_log2 = 0.
std::vector<uint32_t> make_twiddle_table_host(int ntt_log2, uint32_t p, uint32_t g, bool inverse);

// base^exp mod mod with 64-bit products; any 32-bit base and modulus.
uint32_t pow_mod_host(uint32_t base, uint64_t exp, uint32_t mod);

}  // namespace tavik
