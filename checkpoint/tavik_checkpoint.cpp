/*
 * Maps c to and from its stored 32-bit form and checks every field of a record against the shared
 * limits, before a record is written and after one is read. Both directions of the c mapping
 * reject anything but +1 and -1.
 */
#include "checkpoint/tavik_checkpoint.h"

#include <stdexcept>

#include "app/shared_limits.h"

namespace tavik {

namespace {

// This is the 32-bit two's-complement bit pattern of -1.
constexpr uint32_t kStoredMinusOne = 0xFFFFFFFFu;

}  // namespace

uint32_t checkpoint_c_field(int32_t c) {
  if (c == 1) return 1;
  if (c == -1) return kStoredMinusOne;
  throw std::runtime_error("checkpoint c must be -1 or +1");
}

int32_t checkpoint_c_value(uint32_t stored) {
  if (stored == 1) return 1;
  if (stored == kStoredMinusOne) return -1;
  throw std::runtime_error("checkpoint contains an invalid c value");
}

void validate_checkpoint_shape(const TavikCheckpoint& checkpoint) {
  const TavikCheckpoint& r = checkpoint;
  if (r.k == 0 || r.b <= 1 || r.n == 0 || r.witness <= 1) {
    throw std::runtime_error("checkpoint contains invalid expression metadata");
  }
  if (r.c != 1 && r.c != -1) throw std::runtime_error("checkpoint c must be -1 or +1");
  if (r.g == 0 || r.g > r.n || r.ntt_log2 < 1 || r.ntt_log2 > uint32_t{kMaxNttLog2} ||
      r.window_bits < 1 || r.window_bits > uint32_t{kMaxWindowBits}) {
    throw std::runtime_error("checkpoint contains invalid representation metadata");
  }
  if (r.radix < 2 || r.radix > kMaxRadix || r.fold_divisor < 1 ||
      r.fold_divisor > kMaxFoldDivisor) {
    throw std::runtime_error("checkpoint contains invalid radix or divisor");
  }
  // Progress must satisfy multiplies <= processed_bits <= total_bits, with at least one bit in
  // total.
  if (r.total_bits == 0 || r.processed_bits > r.total_bits || r.multiplies > r.processed_bits) {
    throw std::runtime_error("checkpoint contains invalid progress metadata");
  }
  // ntt_log2 <= 21 here, so the shift is exact.
  const uint64_t count = r.digits.size();
  // The transform length must hold twice the digit count. For example, 5 digits need an ntt_log2
  // of at least 4, since 16 >= 10 but 8 < 10.
  if (count < 1 || count > uint64_t{kMaxActiveLimbs} || (uint64_t{1} << r.ntt_log2) < 2 * count) {
    throw std::runtime_error("checkpoint contains an invalid digit count");
  }
  for (const uint32_t digit : r.digits) {
    // Every digit must be a proper radix-R digit, that is, below radix.
    if (digit >= r.radix) {
      throw std::runtime_error("checkpoint contains a digit outside the radix range");
    }
  }
}

}  // namespace tavik
