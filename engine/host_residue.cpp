/*
 * Checks and reduces a residue read back from the device: compare_digits orders two equal-length
 * digit vectors from the top, canonicalize_host_residue subtracts the modulus while x is not below
 * it, up to a cap, and digits_are_one tests whether the result is 1.
 */
#include "engine/host_residue.h"

#include <stdexcept>

namespace tavik {

namespace {

constexpr int kMaxHostSubtractions = 8;

// -1, 0 or 1 as x <, = or > modulus, from the guard limb down.
int compare_digits(const std::vector<int64_t>& x, const std::vector<int64_t>& modulus) {
  // Scanning from the last index compares the guard limb first; sizes are equal because
  // canonicalize_host_residue checks them before any call.
  for (size_t i = x.size(); i-- > 0;) {
    if (x[i] != modulus[i]) return x[i] < modulus[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace

int canonicalize_host_residue(std::vector<int64_t>& x, const std::vector<int64_t>& modulus,
                              uint64_t radix) {
  if (x.size() != modulus.size()) {
    throw std::runtime_error("host residue has an invalid digit count");
  }
  const int64_t r = static_cast<int64_t>(radix);
  for (int64_t digit : x) {
    if (digit < 0 || digit >= r) {
      throw std::runtime_error("GPU residue contains a digit outside the radix range");
    }
  }
  int count = 0;
  while (compare_digits(x, modulus) >= 0) {
    if (count == kMaxHostSubtractions) {
      throw std::runtime_error("GPU residue needs too many host canonical subtractions");
    }
    int64_t borrow = 0;
    // Borrow subtraction in radix r, lowest digit first; e.g. radix 10, 53 - 27: 3 - 7 = -4 gives
    // 6 with borrow 1, then 5 - 2 - 1 = 2, so 26.
    for (size_t i = 0; i < x.size(); ++i) {
      const int64_t t = x[i] - modulus[i] - borrow;
      borrow = t < 0;
      x[i] = t < 0 ? t + r : t;
    }
    // x was not below the modulus at this point, so a final borrow means the digits were
    // inconsistent.
    if (borrow != 0) throw std::runtime_error("host canonical subtraction underflow");
    ++count;
  }
  if (x.back() != 0) throw std::runtime_error("canonical residue has a nonzero guard limb");
  return count;
}

bool digits_are_one(const std::vector<int64_t>& digits) {
  // An empty vector does not read 1.
  if (digits.empty() || digits[0] != 1) return false;
  for (size_t i = 1; i < digits.size(); ++i) {
    if (digits[i] != 0) return false;
  }
  return true;
}

}  // namespace tavik
