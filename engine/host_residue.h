// The residue read back from the GPU in canonical form on the host.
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

// True when the digits read 1, 0, ..., 0.
bool digits_are_one(const std::vector<int64_t>& digits);

}  // namespace tavik
