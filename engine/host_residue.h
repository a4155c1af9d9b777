// The residue read back from the GPU: canonical form on the host and the
// residue checksum.
#pragma once

#include <cstdint>
#include <vector>

namespace tavik {

// Brings x (expected_count digits, the last the guard limb) below N by at
// most 8 subtractions of `modulus` (the same digit count, guard 0); returns
// how many it made. Throws on a digit outside [0, radix), a ninth
// subtraction, an underflow or a nonzero guard limb left over.
int canonicalize_host_residue(std::vector<int64_t>& x, const std::vector<int64_t>& modulus,
                              uint64_t radix);

// The value of count radix digits modulo m (m >= 1), by Horner's rule from
// the most significant digit, each digit read as unsigned 64-bit; 0 when
// count <= 0.
uint64_t digits_mod_u64(const int64_t* digits, int count, uint64_t radix, uint64_t m);

inline constexpr uint64_t kChecksumModulus0 = 1000000007;
inline constexpr uint64_t kChecksumModulus1 = 1000000009;

struct ResidueChecksum {
  uint64_t mod0 = 0;  // value mod 1000000007
  uint64_t mod1 = 0;  // value mod 1000000009
};

ResidueChecksum residue_checksum(const int64_t* digits, int count, uint64_t radix);

// True when the digits read 1, 0, ..., 0.
bool digits_are_one(const std::vector<int64_t>& digits);

}  // namespace tavik
