// Twiddle tables and offsets against direct powers of the primitive root.
#include "ntt/twiddle_tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/ntt/ntt_test_support.h"

namespace {

using namespace tavik;
using namespace tavik::test;

// Offsets 0, 0, 1, 3, 7, 15 for log2 5 show levels 0 and 1 sharing start 0. The top level of log2
// 21 starts at 2^20 - 1.
TEST(TwiddleOffsetsTest, EachLevelStartsAtHalfLengthMinusOne) {
  EXPECT_EQ(make_twiddle_offsets(0), (std::vector<int>{0}));
  EXPECT_EQ(make_twiddle_offsets(1), (std::vector<int>{0, 0}));
  EXPECT_EQ(make_twiddle_offsets(5), (std::vector<int>{0, 0, 1, 3, 7, 15}));
  const std::vector<int> top = make_twiddle_offsets(21);
  ASSERT_EQ(top.size(), 22u);
  EXPECT_EQ(top[21], (1 << 20) - 1);
}

TEST(TwiddleTableTest, SmallTablesEntryByEntry) {
  const uint32_t p = ntt_prime0;
  // Length 1 needs no twiddles. Length 2 needs only w^0 = 1, which is its own inverse.
  EXPECT_TRUE(make_twiddle_table_host(0, p, 3, false).empty());
  EXPECT_EQ(make_twiddle_table_host(1, p, 3, false), (std::vector<uint32_t>{1}));
  EXPECT_EQ(make_twiddle_table_host(1, p, 3, true), (std::vector<uint32_t>{1}));

  const uint32_t w2 = pow_mod_reference(3, (p - 1) / 4, p);
  const uint32_t w3 = pow_mod_reference(3, (p - 1) / 8, p);
  // Levels are laid out back to back: {1}, then {1, w2}, then {1, w3, w3^2, w3^3}, where w2 =
  // 3^((p-1)/4) and w3 = 3^((p-1)/8).
  const std::vector<uint32_t> forward = {
      1, 1, w2, 1, w3, mul_mod(w3, w3, p), mul_mod(mul_mod(w3, w3, p), w3, p)};
  EXPECT_EQ(make_twiddle_table_host(3, p, 3, false), forward);
  std::vector<uint32_t> inverse = forward;
  // Each inverse entry is x^(p-2), the Fermat inverse of the forward entry.
  for (uint32_t& x : inverse) x = pow_mod_reference(x, p - 2, p);
  EXPECT_EQ(make_twiddle_table_host(3, p, 3, true), inverse);
}

// Every entry h-1+r of level s is 3^(r*(p-1)/2^s), and the inverse table
// holds its inverse.
TEST(TwiddleTableTest, EveryEntryIsTheDirectPower) {
  const int log2 = 12;
  for (uint32_t p : kPrimes) {
    SCOPED_TRACE(p);
    const std::vector<uint32_t> forward = make_twiddle_table_host(log2, p, 3, false);
    const std::vector<uint32_t> inverse = make_twiddle_table_host(log2, p, 3, true);
    ASSERT_EQ(forward.size(), (1u << log2) - 1);
    ASSERT_EQ(inverse.size(), forward.size());
    for (int s = 1; s <= log2; ++s) {
      const uint32_t h = 1u << (s - 1);
      const uint64_t step = (p - 1) >> s;
      for (uint32_t r = 0; r < h; ++r) {
        ASSERT_EQ(forward[h - 1 + r], pow_mod_reference(3, step * r, p)) << s << " " << r;
        // (p - 1) - step * r is the negated exponent modulo p - 1, so this is the inverse power.
        ASSERT_EQ(inverse[h - 1 + r], pow_mod_reference(3, (p - 1) - step * r, p)) << s << " " << r;
      }
    }
  }
}

// At the largest length: forward times inverse is 1 everywhere, each level's
// root is primitive, and level s is the even entries of level s + 1.
TEST(TwiddleTableTest, LargestTablesAreConsistentAcrossLevels) {
  const int log2 = 21;
  for (uint32_t p : kPrimes) {
    SCOPED_TRACE(p);
    const std::vector<uint32_t> forward = make_twiddle_table_host(log2, p, 3, false);
    const std::vector<uint32_t> inverse = make_twiddle_table_host(log2, p, 3, true);
    ASSERT_EQ(forward.size(), (1u << log2) - 1);
    for (std::size_t i = 0; i < forward.size(); ++i) {
      // Each forward and inverse pair must multiply to 1 mod p across all 2^21 - 1 entries.
      ASSERT_EQ(mul_mod(forward[i], inverse[i], p), 1u) << i;
    }
    for (int s = 1; s <= log2; ++s) {
      const uint32_t h = 1u << (s - 1);
      ASSERT_EQ(forward[h - 1], 1u) << "level " << s << " starts with w^0";
      // w_s has order exactly 2^s: w_s^(2^(s-1)) = -1.
      if (s >= 2) {
        // forward[h] is entry r = 1 of level s, which is w_s itself.
        ASSERT_EQ(pow_mod_reference(forward[h], h, p), p - 1) << "level " << s;
      }
      if (s < log2) {
        // Since w_(s+1)^2 = w_s, entry r of level s equals entry 2r of level s + 1.
        for (uint32_t r = 0; r < h; ++r) ASSERT_EQ(forward[h - 1 + r], forward[2 * h - 1 + 2 * r]);
      }
    }
    // (1 << 20) - 1 is h - 1 for the top level, s = 21.
    EXPECT_EQ(forward.back(), pow_mod_reference(3, ((p - 1) >> log2) * ((1u << 20) - 1), p))
        << "last entry is w^(h-1) of the top level";
  }
}

TEST(PowModHostTest, AgainstBoostPowers) {
  struct Case {
    uint32_t base;
    uint64_t exp;
    uint32_t mod;
    const char* reason;
  } cases[] = {
      {7, 0, 13, "exp 0 gives 1"},
      {0, 0, 13, "0^0 is 1"},
      {0, 5, 13, "0 to a positive power"},
      {0xFFFFFFFFu, 3, 0xFFFFFFFFu, "base = modulus"},
      {0xFFFFFFFEu, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFBu, "largest 32-bit values: 64-bit products"},
      {3, ntt_prime0 - 1, ntt_prime0, "Fermat"},
      {123456789, 1ull << 63, ntt_prime1, "only the top exponent bit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // An exponent of 0 is expected to give 1, independent of the reference.
    EXPECT_EQ(pow_mod_host(c.base, c.exp, c.mod),
              c.exp == 0 ? 1u : pow_mod_reference(c.base, c.exp, c.mod));
  }
  // The fixed seed 77 keeps the 2000 random cases reproducible. Moduli are drawn from uniform(2,
  // 2^32 - 1), and exponents are taken straight from next().
  SeededRng rng(77);
  for (int n = 0; n < 2000; ++n) {
    const uint32_t mod = static_cast<uint32_t>(rng.uniform(2, 0xFFFFFFFFu));
    const uint32_t base = static_cast<uint32_t>(rng.next());
    const uint64_t exp = rng.next();
    ASSERT_EQ(pow_mod_host(base, exp, mod), pow_mod_reference(base, exp, mod));
  }
}

TEST(PowModHostTest, InverseOfEveryLength) {
  for (uint32_t p : kPrimes) {
    for (int log2 = 1; log2 <= 21; ++log2) {
      const uint32_t length = 1u << log2;
      // The Fermat inverse of the length is compared with the closed form that DeviceNtt::inverse
      // passes as its scale factor.
      const uint32_t inverse = pow_mod_host(length, p - 2, p);
      EXPECT_EQ(mul_mod(inverse, length, p), 1u) << p << " " << log2;
      EXPECT_EQ(inverse, inverse_length(log2, p));
    }
  }
}

}  // namespace
