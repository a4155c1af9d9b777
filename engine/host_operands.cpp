/*
 * Converts a big integer into a fixed count of radix digits, and digits into Montgomery residues
 * under the two NTT primes, the host forms that set-up uploads.
 */
#include "engine/host_operands.h"

#include <stdexcept>

#include "ntt/montgomery.h"

namespace tavik {

using boost::multiprecision::cpp_int;

std::vector<int64_t> cpp_int_to_radix_digits(const cpp_int& value, uint64_t radix, int digits) {
  std::vector<int64_t> result(digits, 0);
  cpp_int rest = value;
  // The loop stops once rest is 0, leaving zeros above; e.g. 1000 in radix 256 with 3 digits gives
  // 232, 3, 0.
  for (int i = 0; i < digits && rest != 0; ++i) {
    result[i] = static_cast<int64_t>(static_cast<uint64_t>(rest % radix));
    rest /= radix;
  }
  if (rest != 0) throw std::runtime_error("value does not fit selected radix representation");
  return result;
}

MontgomeryPair montgomery_residues(const std::vector<int64_t>& digits, int length) {
  MontgomeryPair pair{std::vector<uint32_t>(length, 0), std::vector<uint32_t>(length, 0)};
  // Entries past digits.size() stay 0, which is also the Montgomery form of 0.
  for (size_t i = 0; i < digits.size(); ++i) {
    const uint64_t x = static_cast<uint64_t>(digits[i]);
    pair.prime0[i] = to_montgomery_host<0>(x);
    pair.prime1[i] = to_montgomery_host<1>(x);
  }
  return pair;
}

}  // namespace tavik
