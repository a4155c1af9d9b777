// Montgomery product and modular add/subtract against 64-bit reference
// arithmetic, for both primes.
#include "ntt/montgomery.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/ntt/ntt_test_support.h"

namespace {

using namespace tavik;
using namespace tavik::test;

// Each test body runs once per prime with that prime's functions.
template <int P>
struct PrimeOps {
  // Binds one prime index, so the typed tests call that prime's functions without template
  // arguments.
  static constexpr int index = P;
  static constexpr uint32_t p = NttPrime<P>::p;
  static uint32_t mul(uint32_t a, uint32_t b) { return mont_mul<P>(a, b); }
  static uint32_t add(uint32_t a, uint32_t b) { return mod_add<P>(a, b); }
  static uint32_t sub(uint32_t a, uint32_t b) { return mod_sub<P>(a, b); }
};

template <typename Ops>
class MontgomeryTest : public ::testing::Test {};
using BothPrimes = ::testing::Types<PrimeOps<0>, PrimeOps<1>>;
TYPED_TEST_SUITE(MontgomeryTest, BothPrimes);

// mont_mul(a, b) * 2^32 = a * b (mod p), fully reduced.
template <typename Ops>
void expect_mont_product(uint32_t a, uint32_t b) {
  // Instead of using 2^-32, both sides are compared after multiplying the result by 2^32. Since
  // got < p < 2^32 and a, b < 2^32, neither 64-bit expression overflows.
  const uint32_t got = Ops::mul(a, b);
  ASSERT_LT(got, Ops::p) << a << " * " << b;
  ASSERT_EQ((uint64_t{got} << 32) % Ops::p, uint64_t{a} * b % Ops::p) << a << " * " << b;
}

TYPED_TEST(MontgomeryTest, ConstantsAreThePrimesMontgomeryConstants) {
  using C = NttPrime<TypeParam::index>;
  EXPECT_EQ(static_cast<uint32_t>(C::p * C::p_prime), 0xFFFFFFFFu) << "p * p' = -1 mod 2^32";
  EXPECT_EQ(C::mont_one, (uint64_t{1} << 32) % C::p);
  // 2^64 does not fit in 64 bits, so r2 = 2^64 mod p is checked in 128-bit arithmetic.
  EXPECT_EQ(C::r2, static_cast<uint32_t>((static_cast<unsigned __int128>(1) << 64) % C::p));
  // 3 is a non-residue, so 3^((p-1)/2^s) is a primitive 2^s-th root of unity.
  EXPECT_EQ(pow_mod_reference(3, (C::p - 1) / 2, C::p), C::p - 1);
}

TYPED_TEST(MontgomeryTest, EdgeCases) {
  constexpr uint32_t p = TypeParam::p;
  // from_mont_reference(1, p) is 1 * 2^-32 mod p, the expected product of plain 1 and 1.
  const uint32_t r_inverse = from_mont_reference(1, p);  // 2^-32 mod p
  const uint32_t one = NttPrime<TypeParam::index>::mont_one;
  const uint32_t r2 = NttPrime<TypeParam::index>::r2;
  // 65536 * 65536 = 2^32, so that product times 2^-32 is exactly 1. Multiplying by r2 = 2^64 mod p
  // yields x * 2^32 mod p, the Montgomery form of x.
  struct Case {
    uint32_t a, b, expected;
    const char* reason;
  } cases[] = {
      {0, 0, 0, "zero times zero"},
      {0, p - 1, 0, "zero absorbs the largest residue"},
      {0, 0xFFFFFFFFu, 0, "zero absorbs any 32-bit value"},
      {1, 1, r_inverse, "1 * 1 * 2^-32"},
      {p - 1, p - 1, r_inverse, "(-1)^2 * 2^-32"},
      {65536, 65536, 1, "lo = 0: no carry term"},
      {0, r2, 0, "entering Montgomery form: 0"},
      {5, r2, to_mont_reference(5, p), "entering Montgomery form: 5"},
      {0xFFFFFFFFu, r2, to_mont_reference(static_cast<uint32_t>(0xFFFFFFFFull % p), p),
       "the largest 32-bit input is still fully reduced"},
      {one, 1, 1, "Montgomery one times plain 1"},
      {p - 1, one, p - 1, "times Montgomery one is the identity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(TypeParam::mul(c.a, c.b), c.expected);
    EXPECT_EQ(TypeParam::mul(c.b, c.a), c.expected) << "commutes";
  }
  // (p - 1) + (p - 1) = 2p - 2 needs one subtraction of p to land on p - 2.
  EXPECT_EQ(TypeParam::add(p - 1, p - 1), p - 2);
  EXPECT_EQ(TypeParam::add(0, 0), 0u);
  EXPECT_EQ(TypeParam::add(1, p - 1), 0u);
  EXPECT_EQ(TypeParam::sub(0, p - 1), 1u);
  EXPECT_EQ(TypeParam::sub(p - 1, 0), p - 1);
  EXPECT_EQ(TypeParam::sub(0, 1), p - 1);
  for (uint32_t a : {0u, 1u, p / 2, p - 1}) EXPECT_EQ(TypeParam::sub(a, a), 0u) << a;
}

TYPED_TEST(MontgomeryTest, IdentityOnEveryValueNearTheEnds) {
  constexpr uint32_t p = TypeParam::p;
  const uint32_t one = NttPrime<TypeParam::index>::mont_one;
  for (uint32_t x = 0; x < 4096; ++x) {
    // x * mont_one = x * 2^32 * 2^-32 = x, checked on the 4096 smallest and 4096 largest residues.
    ASSERT_EQ(TypeParam::mul(x, one), x);
    ASSERT_EQ(TypeParam::mul(p - 1 - x, one), p - 1 - x);
  }
}

TYPED_TEST(MontgomeryTest, RandomValuesAgainst64BitArithmetic) {
  constexpr uint32_t p = TypeParam::p;
  // The seed is offset by the prime index so the two primes draw different values.
  SeededRng rng(20240601 + TypeParam::index);
  for (int n = 0; n < 200000; ++n) {
    const uint32_t a = static_cast<uint32_t>(rng.uniform(0, p - 1));
    const uint32_t b = static_cast<uint32_t>(rng.uniform(0, p - 1));
    // One operand may be any 32-bit value.
    const uint32_t wide = static_cast<uint32_t>(rng.next());
    expect_mont_product<TypeParam>(a, b);
    // Only the second operand is wide; the first always stays below p.
    expect_mont_product<TypeParam>(a, wide);
    ASSERT_EQ(TypeParam::add(a, b), (uint64_t{a} + b) % p);
    ASSERT_EQ(TypeParam::sub(a, b), (uint64_t{a} + p - b) % p);
  }
  // Hard operands: the ends of the range and values next to powers of two.
  const uint32_t hard[] = {0,          1,          2,     p - 2,    p - 1,          65535,
                           65536,      65537,      p / 2, 1u << 29, (1u << 29) + 1, ~0u,
                           0x80000000, 0x7FFFFFFF, p,     p + 1};
  for (uint32_t a : hard) {
    for (uint32_t b : hard) {
      // p and p + 1 lie above the residue range, so, as with wide above, only pairs with at least
      // one operand below p are checked.
      if (a < p || b < p) expect_mont_product<TypeParam>(a, b);
    }
  }
}

TYPED_TEST(MontgomeryTest, HostEntryMatchesReference) {
  constexpr int P = TypeParam::index;
  const uint64_t p = TypeParam::p;
  const uint64_t values[] = {0, 1, p - 1, p, 0xFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull};
  // Inputs up to 2^64 - 1 are reduced mod p first. A Montgomery product with plain 1 divides by
  // 2^32 again and must return the reduced value.
  for (uint64_t x : values) {
    const uint32_t reduced = static_cast<uint32_t>(x % TypeParam::p);
    EXPECT_EQ(to_montgomery_host<P>(x), to_mont_reference(reduced, TypeParam::p)) << x;
    EXPECT_EQ(TypeParam::mul(to_montgomery_host<P>(x), 1), reduced) << "round trip " << x;
  }
}

}  // namespace
