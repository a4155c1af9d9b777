// A test's candidate N = k*b^n + c and its exponent E = N - 1, built exactly.
#pragma once

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>

#include "engine/exponent_bits.h"

namespace tavik {

struct CheckCandidate {
  boost::multiprecision::cpp_int n_value;   // N
  boost::multiprecision::cpp_int exponent;  // E = N - 1
  ExponentBits exponent_bits;
};

// Throws "Fermat witness must be smaller than the candidate" when witness >= N.
CheckCandidate make_check_candidate(uint64_t k, uint64_t b, uint64_t n, int c, uint64_t witness);

}  // namespace tavik
