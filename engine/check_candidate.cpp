#include "engine/check_candidate.h"

#include <stdexcept>

namespace tavik {

using boost::multiprecision::cpp_int;

namespace {

// The planner has bounded n (m <= 2^20 limbs of at most 29 base-b digits).
cpp_int candidate_value(uint64_t k, uint64_t b, uint64_t n, int c) {
  return boost::multiprecision::pow(cpp_int(b), static_cast<unsigned>(n)) * k + c;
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
