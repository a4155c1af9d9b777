// Canonical form of a residue read back from the GPU, and the residue
// checksum.
#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <stdexcept>
#include <vector>

#include "checkpoint/residue_checksum.h"
#include "engine/host_operands.h"
#include "engine/host_residue.h"
#include "engine/representation_plan.h"
#include "tests/support/seeded_rng.h"

namespace {

using boost::multiprecision::cpp_int;

// 7*10^300+1 in radix 10^5: 61 digits and a guard limb.
const tavik::RepresentationPlan& sample_plan() {
  // Built once on first use and shared by the helpers below.
  static const tavik::RepresentationPlan plan = tavik::plan_representation(7, 10, 300, +1);
  return plan;
}

cpp_int sample_modulus() {
  const auto& p = sample_plan();
  // The modulus value is read over active_limbs digits only, so the guard limb is excluded.
  return tavik::radix_digits_value(p.modulus_digits.data(), p.active_limbs, p.radix);
}

// value as active_limbs + 1 digits, the guard limb included.
std::vector<int64_t> digits_of(const cpp_int& value) {
  const auto& p = sample_plan();
  // The width active_limbs + 1 matches what canonicalize_host_residue accepts. The invalid digit
  // count row below passes active_limbs and is refused.
  return tavik::cpp_int_to_radix_digits(value, p.radix, p.active_limbs + 1);
}

// Each row gives a value, the subtractions expected and the canonical result. For example, 8N +
// 12345 needs eight subtractions and leaves 12345, which is the largest count accepted.
TEST(CanonicalResidue, SubtractsNUpToEightTimes) {
  const auto& p = sample_plan();
  const cpp_int n = sample_modulus();
  struct Row {
    cpp_int value;
    int subtractions;
    cpp_int canonical;
    const char* reason;
  } rows[] = {
      {1, 0, 1, "already canonical"},
      {n - 1, 0, n - 1, "the largest canonical value"},
      {n, 1, 0, "N itself"},
      {n + 1, 1, 1, "N + 1 reads as PRP after one subtraction"},
      {8 * n + 12345, 8, 12345, "eight subtractions are allowed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    std::vector<int64_t> x = digits_of(row.value);
    // The call returns the number of subtractions and rewrites x in place. The next line reads
    // that rewritten value.
    EXPECT_EQ(tavik::canonicalize_host_residue(x, p.modulus_digits, p.radix), row.subtractions);
    EXPECT_EQ(tavik::radix_digits_value(x.data(), static_cast<int>(x.size()), p.radix),
              row.canonical);
  }
}

TEST(CanonicalResidue, RefusesWhatTheHostCannotAccept) {
  const auto& p = sample_plan();
  const cpp_int n = sample_modulus();
  // The radix is converted to a digit type, so it can be stored as a digit one past the largest
  // valid value radix - 1.
  const auto r = static_cast<int64_t>(p.radix);
  std::vector<int64_t> digit_is_radix = digits_of(5);
  digit_is_radix[3] = r;
  std::vector<int64_t> negative = digits_of(5);
  negative[0] = -1;
  struct Row {
    std::vector<int64_t> x;
    const char* message;
  } rows[] = {
      {std::vector<int64_t>(p.active_limbs, 0), "host residue has an invalid digit count"},
      {digit_is_radix, "GPU residue contains a digit outside the radix range"},
      {negative, "GPU residue contains a digit outside the radix range"},
      {digits_of(9 * n + 1), "GPU residue needs too many host canonical subtractions"},
  };
  for (Row& row : rows) {
    try {
      tavik::canonicalize_host_residue(row.x, p.modulus_digits, p.radix);
      ADD_FAILURE() << "accepted: " << row.message;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), row.message);
    }
  }
}

// Digits are least significant first, so in radix 10 the modulus is 200 and x is 105. x is below
// the modulus and needs no subtraction, yet its guard digit is 1, and that is what gets refused.
TEST(CanonicalResidue, NonzeroGuardLeftBelowAModulusWithAGuardDigit) {
  // A modulus whose guard digit is nonzero only in a test: the value is below
  // it but keeps a nonzero guard limb.
  std::vector<int64_t> modulus = {0, 0, 2};
  std::vector<int64_t> x = {5, 0, 1};
  try {
    tavik::canonicalize_host_residue(x, modulus, 10);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "canonical residue has a nonzero guard limb");
  }
}

TEST(ResidueChecksum, HornerAgreesWithBigIntegers) {
  // The fixed seed makes a failing trial repeat exactly.
  tavik::test::SeededRng rng(4109);
  for (int trial = 0; trial < 100; ++trial) {
    // The radix ranges from 2 up to 998244353, the largest radix used by the shapes in these
    // tests.
    const uint64_t radix = rng.uniform(2, 998244353);
    // Between 0 and 40 digits, so empty inputs are included.
    std::vector<int64_t> digits(rng.uniform(0, 40));
    for (int64_t& d : digits) d = static_cast<int64_t>(rng.uniform(0, radix - 1));
    // Odd trials draw moduli from the full 64-bit range and even trials small ones. Both sizes go
    // through the Horner reduction.
    const uint64_t m = trial % 2 ? rng.uniform(1, UINT64_MAX) : rng.uniform(1, 1000);
    const cpp_int value =
        tavik::radix_digits_value(digits.data(), static_cast<int>(digits.size()), radix);
    ASSERT_EQ(tavik::digits_mod_u64(digits.data(), digits.size(), radix, m), cpp_int(value % m))
        << "radix " << radix << ", modulus " << m;
  }
  const std::vector<int64_t> one = {1, 0, 0};
  // The value 1 written as three digits with two high zeros checksums to the pair (1, 1).
  EXPECT_EQ(tavik::residue_checksum(one.data(), 3, 10), std::make_pair(uint64_t{1}, uint64_t{1}));
  // A count of zero digits is the value 0, so its remainder is 0 for any modulus.
  EXPECT_EQ(tavik::digits_mod_u64(one.data(), 0, 10, 7), 0u) << "no digits";
}

}  // namespace
