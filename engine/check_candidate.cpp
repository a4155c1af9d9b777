#include "engine/check_candidate.h"

#include <stdexcept>

namespace tavik {

using boost::multiprecision::cpp_int;

namespace {

cpp_int candidate_value(uint64_t k, uint64_t b, uint64_t n, int c) {
  // b^n by squaring over the 64 bits of n: the planner has bounded n * log2(b).
  cpp_int power = 1;
  cpp_int base = b;
  for (uint64_t e = n; e != 0; e >>= 1) {
    if (e & 1) power *= base;
    if (e > 1) base *= base;
  }
  return power * k + c;
}

}  // namespace

CheckCandidate make_check_candidate(uint64_t k, uint64_t b, uint64_t n, int c, uint64_t witness) {
  cpp_int n_value = candidate_value(k, b, n, c);
  if (witness >= n_value) {
    throw std::runtime_error("Fermat witness must be smaller than the candidate");
  }
  cpp_int exponent = n_value - 1;
  ExponentBits bits(exponent);
  return {std::move(n_value), std::move(exponent), std::move(bits)};
}

}  // namespace tavik
