/*
 * Turns E into 64-bit limbs and scans it from the top: window_at picks the window that opens at a
 * set bit, zero_run_length measures a run of squarings, and count_window_multiplies replays that
 * same step rule to count the table multiplications.
 */
#include "engine/exponent_bits.h"

#include <algorithm>
#include <iterator>

namespace tavik {

ExponentBits::ExponentBits(const boost::multiprecision::cpp_int& exponent) {
  // A zero or negative exponent leaves no limbs and total_bits 0, so bit() reads 0 everywhere and
  // the window count is 0.
  if (exponent <= 0) return;
  total_bits_ = boost::multiprecision::msb(exponent) + 1;
  limbs_.reserve((total_bits_ + 63) / 64);
  export_bits(exponent, std::back_inserter(limbs_), 64, false);
}

Window window_at(const ExponentBits& exponent, int64_t top, int window_bits) {
  int64_t low = std::max<int64_t>(0, top - window_bits + 1);
  while (low < top && !exponent.bit(low)) ++low;
  Window window;
  window.low = low;
  window.length = static_cast<int>(top - low + 1);
  for (int64_t i = top; i >= low; --i) window.value = (window.value << 1) | exponent.bit(i);
  return window;
}

int64_t zero_run_length(const ExponentBits& exponent, int64_t top, int64_t cap) {
  int64_t length = 0;
  while (length < cap && top - length >= 0 && !exponent.bit(top - length)) ++length;
  return length;
}

uint64_t count_window_multiplies(const ExponentBits& exponent, int window_bits) {
  uint64_t count = 0;
  int64_t i = static_cast<int64_t>(exponent.total_bits()) - 1;
  while (i >= 0) {
    if (!exponent.bit(i)) {
      --i;
      continue;
    }
    ++count;
    i = window_at(exponent, i, window_bits).low - 1;
  }
  return count;
}

}  // namespace tavik
