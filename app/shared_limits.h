/*
 * Upper limits shared across the program; kMaxNttBlocks and kMaxWindowBits bound the matching
 * options and environment variables.
 */
#pragma once

#include <cstdint>

namespace tavik {

inline constexpr int kMaxNttLog2 = 21;
inline constexpr int kMaxActiveLimbs = 1048608;
inline constexpr int kMaxWindowBits = 8;
inline constexpr std::uint64_t kMaxRadix = 998244353;
inline constexpr std::uint64_t kMaxFoldDivisor = 4294967295u;
inline constexpr int kMaxNttBlocks = 4096;

}  // namespace tavik
