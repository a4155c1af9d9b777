// The exponent E = N - 1 as bits, and the left-to-right sliding-window step
// rule that the window count, the graph marking, the walk and the resume
// replay all follow.
#pragma once

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <vector>

namespace tavik {

class ExponentBits {
 public:
  explicit ExponentBits(const boost::multiprecision::cpp_int& exponent);

  // Bit length: the index of the highest set bit plus one (0 for E = 0).
  uint64_t total_bits() const { return total_bits_; }

  // Bit i (i >= 0) counted from the least significant; 0 beyond the top.
  bool bit(int64_t i) const {
    const uint64_t limb = static_cast<uint64_t>(i) / 64;
    return limb < limbs_.size() && ((limbs_[limb] >> (i % 64)) & 1) != 0;
  }

 private:
  std::vector<uint64_t> limbs_;
  uint64_t total_bits_ = 0;
};

// The window that opens at the 1 bit `top`: bits top down to `low`, where
// `low` is the lowest 1 bit in [max(0, top - w + 1), top].
struct Window {
  int64_t low = 0;
  uint32_t value = 0;  // odd, below 2^w
  int length = 0;      // top - low + 1, the bit length of value

  int slot() const { return static_cast<int>((value - 1) / 2); }
};
Window window_at(const ExponentBits& exponent, int64_t top, int window_bits);

// The number of consecutive 0 bits from bit `top` downwards, at most `cap`.
int64_t zero_run_length(const ExponentBits& exponent, int64_t top, int64_t cap);

// The number of windows of a walk over all of E with width w (1..8).
uint64_t count_window_multiplies(const ExponentBits& exponent, int window_bits);

}  // namespace tavik
