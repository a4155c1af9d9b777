// The five composition operators against sequential application of their
// maps, directly (so that no scan grouping decides the outcome) and through
// the device scans.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

#include "reduce/carry_maps.h"
#include "reduce/carry_scans.h"
#include "reduce/fixed_divisor.h"
#include "tests/cpu_device/device_buffer.h"
#include "tests/reduce/carry_map_printing.h"
#include "tests/support/seeded_rng.h"

namespace tavik {
namespace {

using test::DeviceBuffer;
using test::SeededRng;

// Short names for the absent-threshold markers; in the worked cases a map with an absent threshold
// adds nothing to its carry, whatever arrives.
constexpr uint64_t kNoU = kAbsentUnsignedThreshold;
constexpr int64_t kNoS = kAbsentSignedThreshold;

// The cases read each map as carry plus one when the incoming carry reaches threshold: {5, 7}
// passes on 5, or 6 once cin reaches 7, and 6 reaches second's threshold 6, so the join is {9, 7}.
TEST(UnsignedCarryCompose, WorkedCases) {
  struct Case {
    UnsignedCarryMap first, second, joined;
    const char* reason;
  } cases[] = {
      {{5, 7}, {9, 6}, {9, 7}, "threshold 6 = 5 + 1: an extra carry from first decides"},
      {{5, 7}, {9, 5}, {10, kNoU}, "5 always reaches threshold 5"},
      {{5, 7}, {9, 8}, {9, kNoU}, "at most 6 arrives: threshold 8 is never reached"},
      {{5, kNoU}, {9, 6}, {9, kNoU}, "an absent threshold in first stays absent"},
      {{0, 1}, {0, 1}, {0, 1}, "two all-(R-1) segments: one carry runs through both"},
      {{7, 3}, {2, kNoU}, {2, kNoU}, "absent threshold in second"},
      {{UINT64_MAX - 3, 2},
       {4, UINT64_MAX - 1},
       {4, kNoU},
       "largest carries: first gives at most UINT64_MAX - 2, below second's threshold"},
      {{UINT64_MAX - 2, 2},
       {4, UINT64_MAX - 1},
       {4, 2},
       "largest carries: second's threshold is first's carry + 1"},
      {{(uint64_t{1} << 60), 9},
       {3, (uint64_t{1} << 60) + 1},
       {3, 9},
       "carry near the coefficient bound"},
  };
  for (const Case& c : cases) {
    // Attaches the case's reason to any failure inside the loop, so a failing row is named.
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(UnsignedCarryCompose{}(c.first, c.second), c.joined);
  }
}

// Every cin of a small domain: the composed map is second(first(cin)).
TEST(UnsignedCarryCompose, EqualsSequentialApplicationOverSmallDomain) {
  // Thresholds 1 to 7 and absent, against carries 0 to 5, put an arriving carry below, at and
  // above each finite threshold; cin up to 9 passes every one of them.
  std::vector<uint64_t> thresholds = {1, 2, 3, 4, 5, 6, 7, kNoU};
  for (uint64_t c1 = 0; c1 < 6; ++c1) {
    for (uint64_t t1 : thresholds) {
      for (uint64_t c2 = 0; c2 < 6; ++c2) {
        for (uint64_t t2 : thresholds) {
          const UnsignedCarryMap first{c1, t1}, second{c2, t2};
          const UnsignedCarryMap joined = UnsignedCarryCompose{}(first, second);
          // The join must keep its threshold at 1 or above, the range every input here uses.
          ASSERT_GE(joined.threshold, 1u);
          for (uint64_t cin = 0; cin < 10; ++cin) {
            ASSERT_EQ(unsigned_carry_out(joined, cin),
                      unsigned_carry_out(second, unsigned_carry_out(first, cin)))
                << first << " then " << second << " at " << cin;
          }
        }
      }
    }
  }
}

// Carries 0 to 99 and thresholds 1 to 101: first passes on at most 100, so second's threshold 101
// is never reached, and cin 100, 101 and 1000 sit at and past first's largest thresholds.
TEST(UnsignedCarryCompose, RandomMapsAsInTheSelfCheck) {
  SeededRng rng(0x51ab1e);
  for (int trial = 0; trial < 20000; ++trial) {
    const UnsignedCarryMap first{rng.uniform(0, 99), rng.uniform(1, 101)};
    const UnsignedCarryMap second{rng.uniform(0, 99), rng.uniform(1, 101)};
    const UnsignedCarryMap joined = UnsignedCarryCompose{}(first, second);
    for (uint64_t cin : {0ull, 1ull, 50ull, 100ull, 101ull, 1000ull}) {
      ASSERT_EQ(unsigned_carry_out(joined, cin),
                unsigned_carry_out(second, unsigned_carry_out(first, cin)))
          << first << " then " << second << " at " << cin;
    }
  }
}

// The cases read a signed map as base plus one for each threshold cin reaches: {-1, -4, 6} gives
// -1, 0 or 1, and {0, 0, 1} turns those into 0, 1 and 2, so the join is {0, -4, 6}.
TEST(SignedCarryCompose, WorkedCases) {
  struct Case {
    SignedCarryMap first, second, joined;
    const char* reason;
  } cases[] = {
      {{0, 3, kNoS},
       {1, 1, 1},
       {1, 3, 3},
       "second rises by 2 between base and base + 1: both thresholds become first's low one"},
      {{0, 3, 8}, {4, kNoS, kNoS}, {4, kNoS, kNoS}, "constant second: no threshold survives"},
      {{-1, 1, kNoS},
       {-1, 0, kNoS},
       {-1, 1, kNoS},
       "a segment of 9999s then a segment of zeros: the borrow runs on"},
      {{-1, 0, kNoS}, {-1, 0, kNoS}, {-1, 0, kNoS}, "two all-zero segments"},
      {{-1, -4, 6}, {0, 0, 1}, {0, -4, 6}, "first's two thresholds pass one by one"},
      {{2, -3, kNoS}, {0, 1, 3}, {1, -3, kNoS}, "base lands between second's thresholds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(SignedCarryCompose{}(c.first, c.second), c.joined);
  }
}

// Bases -2 to 2 with pairs of thresholds from the list, absent included; only pairs with low <=
// high enter, the order the composed maps are asserted to keep.
std::vector<SignedCarryMap> small_signed_maps() {
  std::vector<SignedCarryMap> maps;
  const int64_t thresholds[] = {-3, -1, 0, 1, 2, 4, kNoS};
  for (int64_t base = -2; base <= 2; ++base) {
    for (int64_t low : thresholds) {
      for (int64_t high : thresholds) {
        if (low <= high) maps.push_back({base, low, high});
      }
    }
  }
  return maps;
}

// Every ordered pair from the pool; cin -6 to 6 lies below, at and above every finite threshold -3
// to 4.
TEST(SignedCarryCompose, EqualsSequentialApplicationOverSmallDomain) {
  const std::vector<SignedCarryMap> maps = small_signed_maps();
  for (const SignedCarryMap& first : maps) {
    for (const SignedCarryMap& second : maps) {
      const SignedCarryMap joined = SignedCarryCompose{}(first, second);
      // Besides matching pointwise, the join must keep its low threshold at or below its high one.
      ASSERT_LE(joined.threshold_low, joined.threshold_high) << first << " then " << second;
      for (int64_t cin = -6; cin <= 6; ++cin) {
        ASSERT_EQ(signed_carry_out(joined, cin),
                  signed_carry_out(second, signed_carry_out(first, cin)))
            << first << " then " << second << " at " << cin;
      }
    }
  }
}

TEST(SignedCarryCompose, RandomMapsAsInTheSelfCheck) {
  SeededRng rng(0x5167ed);
  // draw gives -10 to 10; map sorts two draws so low <= high and draws the base separately, so no
  // threshold here is absent.
  auto draw = [&] { return static_cast<int64_t>(rng.uniform(0, 20)) - 10; };
  auto map = [&] {
    const int64_t a = draw(), b = draw();
    return SignedCarryMap{draw(), std::min(a, b), std::max(a, b)};
  };
  for (int trial = 0; trial < 20000; ++trial) {
    const SignedCarryMap first = map(), second = map();
    const SignedCarryMap joined = SignedCarryCompose{}(first, second);
    // cin -11 and 20 lie outside the drawn range, so first reaches none of its thresholds at one
    // and all of them at the other.
    for (int64_t cin : {-5ll, 0ll, 5ll, 20ll, -11ll, 10ll}) {
      ASSERT_EQ(signed_carry_out(joined, cin),
                signed_carry_out(second, signed_carry_out(first, cin)))
          << first << " then " << second << " at " << cin;
    }
  }
}

// Grouping must not matter: (a b) c and a (b c) are the same function.
TEST(CarryComposeOperators, AreAssociativeOnRandomTriples) {
  SeededRng rng(0xa550c);
  // Carries 0 to 4 and thresholds 1 to 5, with t == 0 standing for absent, so carries often meet
  // thresholds exactly.
  auto unsigned_map = [&] {
    const uint64_t t = rng.uniform(0, 5);
    return UnsignedCarryMap{rng.uniform(0, 4), t == 0 ? kNoU : t};
  };
  const std::vector<SignedCarryMap> signed_maps = small_signed_maps();
  for (int trial = 0; trial < 20000; ++trial) {
    const UnsignedCarryMap a = unsigned_map(), b = unsigned_map(), c = unsigned_map();
    const UnsignedCarryCompose u;
    // ASSERT_EQ compares fields through operator==, so both groupings must give the same map, not
    // just the same outputs.
    ASSERT_EQ(u(u(a, b), c), u(a, u(b, c))) << a << " " << b << " " << c;
    const SignedCarryMap& x = signed_maps[rng.uniform(0, signed_maps.size() - 1)];
    const SignedCarryMap& y = signed_maps[rng.uniform(0, signed_maps.size() - 1)];
    const SignedCarryMap& z = signed_maps[rng.uniform(0, signed_maps.size() - 1)];
    const SignedCarryCompose s;
    ASSERT_EQ(s(s(x, y), z), s(x, s(y, z))) << x << " " << y << " " << z;
  }
}

// Host reference for an affine map: (mul r + add) mod f in 128-bit arithmetic, which cannot wrap
// for any 64-bit r with mul and add below 2^32.
uint64_t apply_affine(const AffineModMap& map, uint64_t r, uint64_t f) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(map.mul) * r + map.add) % f);
}

TEST(AffineCompose, EqualsSequentialApplication) {
  SeededRng rng(0xaff1e);
  // Divisors: the largest fold divisor, primes, powers of two, the radix and its neighbours.
  for (uint64_t f : {4294967295ull, 4294967291ull, 2147483648ull, 3ull, 2ull, 10000ull, 20000ull,
                     998244353ull, 65535ull}) {
    SCOPED_TRACE(f);
    // The operator holds F and its reciprocal from fixed_divisor_reciprocal, both derived from the
    // same f; every listed f fits 32 bits.
    const AffineCompose compose{static_cast<uint32_t>(f), fixed_divisor_reciprocal(f)};
    for (int trial = 0; trial < 3000; ++trial) {
      // Biased to the largest residues, where the sums approach F^2 + F.
      auto residue = [&] {
        return static_cast<uint32_t>(trial % 3 == 0 ? f - 1 - rng.uniform(0, 2)
                                                    : rng.uniform(0, f - 1));
      };
      const AffineModMap first{residue(), residue()}, second{residue(), residue()};
      const AffineModMap joined = compose(first, second);
      // The join's fields must already be reduced below f, not merely agree after reduction.
      ASSERT_LT(joined.mul, f);
      ASSERT_LT(joined.add, f);
      // r = 0 isolates add, r = 1 gives mul + add, f - 1 is the largest residue, and one random
      // residue is added.
      for (uint64_t r : {uint64_t{0}, uint64_t{1}, f - 1, rng.uniform(0, f - 1)}) {
        ASSERT_EQ(apply_affine(joined, r, f), apply_affine(second, apply_affine(first, r, f), f))
            << first << " then " << second << " at " << r;
      }
    }
  }
}

TEST(AffineCompose, DivisorOneGivesZeroMap) {
  // With F = 1 every residue is 0, so any join is {0, 0}; the reciprocal is given as 0 directly,
  // and the second call's inputs are not reduced below 1.
  const AffineCompose compose{1, 0};
  EXPECT_EQ(compose({0, 0}, {0, 0}), (AffineModMap{0, 0}));
  EXPECT_EQ(compose({7, 9}, {12345, 4294967295u}), (AffineModMap{0, 0}));
}

TEST(BorrowCompose, WorkedCasesAndAllPairs) {
  // The cases read a borrow map as borrow_if_clear when no borrow arrives and borrow_if_set when
  // one does: {0, 1} passes it on, {1, 1} always borrows, {0, 0} never does.
  const BorrowMap second{1, 0};
  EXPECT_EQ(BorrowCompose{}({0, 1}, second), second) << "equal digit passes the borrow on";
  // {1, 1} always hands second a borrow, and second {1, 0} turns that into none, so the join never
  // borrows.
  EXPECT_EQ(BorrowCompose{}({1, 1}, second), (BorrowMap{0, 0})) << "always borrows";
  EXPECT_EQ(BorrowCompose{}({0, 0}, second), (BorrowMap{1, 1})) << "never borrows";
  // a and b enumerate all four maps, bit 0 giving borrow_if_clear and bit 1 borrow_if_set; each
  // pair is checked for both incoming borrows.
  for (uint32_t a = 0; a < 4; ++a) {
    for (uint32_t b = 0; b < 4; ++b) {
      const BorrowMap first{a & 1, a >> 1}, next{b & 1, b >> 1};
      for (uint32_t in = 0; in < 2; ++in) {
        EXPECT_EQ(borrow_out(BorrowCompose{}(first, next), in),
                  borrow_out(next, borrow_out(first, in)));
      }
    }
  }
}

// Packs table 0 from x and table 1 from y into one word; the OR relies on compact_table putting
// the two tables in separate bits.
CompactCarryWord word_of(const uint32_t (&x)[3], const uint32_t (&y)[3]) {
  return compact_table(0, x[0], x[1], x[2]) | compact_table(1, y[0], y[1], y[2]);
}

TEST(CompactDualCompose, IdentityOnEitherSide) {
  // Each table sends code k to k, so composing with it on either side must leave w unchanged.
  const CompactCarryWord identity = word_of({0, 1, 2}, {0, 1, 2});
  SeededRng rng(0xc0de);
  for (int trial = 0; trial < 200; ++trial) {
    const uint32_t x[3] = {static_cast<uint32_t>(rng.uniform(0, 2)),
                           static_cast<uint32_t>(rng.uniform(0, 2)),
                           static_cast<uint32_t>(rng.uniform(0, 2))};
    const uint32_t y[3] = {static_cast<uint32_t>(rng.uniform(0, 2)),
                           static_cast<uint32_t>(rng.uniform(0, 2)),
                           static_cast<uint32_t>(rng.uniform(0, 2))};
    const CompactCarryWord w = word_of(x, y);
    EXPECT_EQ(CompactDualCompose{}(identity, w), w);
    EXPECT_EQ(CompactDualCompose{}(w, identity), w);
  }
}

// All 27 x 27 table pairs, each table against a fixed other table, so a
// mix-up between the tables shows.
TEST(CompactDualCompose, EqualsSequentialApplicationForEveryTablePair) {
  std::vector<std::array<uint32_t, 3>> tables;
  // Table i holds the base-3 digits of i, lowest first: i = 11 gives {2, 0, 1}; all 27 tables over
  // codes 0 to 2 appear once.
  for (uint32_t i = 0; i < 27; ++i) tables.push_back({i % 3, i / 3 % 3, i / 9});
  const CompactDualCompose compose;
  for (const auto& p : tables) {
    for (const auto& q : tables) {
      const uint32_t fixed_first[3] = {2, 0, 1}, fixed_second[3] = {1, 1, 0};
      const uint32_t pa[3] = {p[0], p[1], p[2]}, qa[3] = {q[0], q[1], q[2]};
      // table picks which half carries the enumerated tables: 0 puts p and q in table 0, 1 puts
      // them in table 1, with the fixed tables in the other half.
      for (int table = 0; table < 2; ++table) {
        const CompactCarryWord first =
            table == 0 ? word_of(pa, fixed_first) : word_of(fixed_first, pa);
        const CompactCarryWord second =
            table == 0 ? word_of(qa, fixed_second) : word_of(fixed_second, qa);
        const CompactCarryWord joined = compose(first, second);
        // The join must leave every bit from 12 upward clear.
        ASSERT_EQ(joined >> 12, 0u);
        for (int h = 0; h < 2; ++h) {
          for (uint32_t k = 0; k < 3; ++k) {
            // For each table h and code k, the joined table must send k where first's table sends
            // it and then second's.
            ASSERT_EQ(compact_code(joined, h, k),
                      compact_code(second, h, compact_code(first, h, k)));
          }
        }
      }
    }
  }
}

// The device scans against a left-to-right fold on the host.
template <typename T, typename Op>
std::vector<T> sequential_inclusive(const std::vector<T>& in, Op op) {
  // Left fold with the running result as op's first argument, matching compose(first, second);
  // out[i] joins in[0] through in[i], and an empty input gives an empty output.
  std::vector<T> out(in.size());
  for (size_t i = 0; i < in.size(); ++i) out[i] = i == 0 ? in[0] : op(out[i - 1], in[i]);
  return out;
}

template <typename T, typename Scan>
std::vector<T> device_scan(const std::vector<T>& in, Scan scan) {
  // Two calls: the first, with a null temp buffer, only sets bytes; the second runs the scan in a
  // temp buffer of that size.
  DeviceBuffer<T> d_in(in.size()), d_out(in.size());
  d_in.upload(in);
  size_t bytes = 0;
  EXPECT_EQ(scan(nullptr, bytes, d_in.get(), d_out.get(), static_cast<int>(in.size())),
            cudaSuccess);
  DeviceBuffer<unsigned char> temp(bytes);
  EXPECT_EQ(scan(temp.get(), bytes, d_in.get(), d_out.get(), static_cast<int>(in.size())),
            cudaSuccess);
  return d_out.download();
}

// Lengths from a single map to several thousand, mostly not powers of two.
const int kScanLengths[] = {1, 2, 7, 96, 1000, 4099};

// Adapts a scan function to (temp, bytes, in, out, items) on the default stream.
#define TAVIK_ON_STREAM(scan)                                       \
  [](void* temp, size_t& bytes, const auto* in, auto* out, int n) { \
    return scan(temp, bytes, in, out, n, cudaStreamPerThread);      \
  }

TEST(CarryScans, InclusiveScansMatchSequentialComposition) {
  SeededRng rng(0x5ca7);
  const std::vector<SignedCarryMap> pool = small_signed_maps();
  for (int n : kScanLengths) {
    SCOPED_TRACE(n);
    std::vector<UnsignedCarryMap> u(n);
    for (auto& m : u) {
      // Mostly all-(R-1) segments (threshold 1), so that carries run far.
      const uint64_t kind = rng.uniform(0, 9);
      // Kinds 0 to 5, six draws in ten, give {0, 1}; kinds 6 to 8 draw carry 0 to 3 and threshold
      // 1 to 4; kind 9 leaves the threshold absent.
      m = kind < 6 ? UnsignedCarryMap{0, 1}
                   : UnsignedCarryMap{rng.uniform(0, 3), kind == 9 ? kNoU : rng.uniform(1, 4)};
    }
    // The device result is compared element for element with the host fold, so every inclusive
    // prefix is checked, not only the last.
    EXPECT_EQ(device_scan(u, TAVIK_ON_STREAM(scan_unsigned_carry_maps)),
              sequential_inclusive(u, UnsignedCarryCompose{}));

    std::vector<SignedCarryMap> s(n);
    for (auto& m : s) {
      // Mostly all-zero and all-(R-1) segments, so that borrows and carries run far.
      const uint64_t kind = rng.uniform(0, 9);
      // Kinds 0 to 2 give {-1, 0, kNoS}, kinds 3 to 5 give {0, 1, kNoS}, and the rest come from
      // the small pool.
      m = kind < 3   ? SignedCarryMap{-1, 0, kNoS}
          : kind < 6 ? SignedCarryMap{0, 1, kNoS}
                     : pool[rng.uniform(0, pool.size() - 1)];
    }
    EXPECT_EQ(device_scan(s, TAVIK_ON_STREAM(scan_signed_carry_maps)),
              sequential_inclusive(s, SignedCarryCompose{}));

    std::vector<BorrowMap> b(n);
    for (auto& m : b) {
      const uint32_t kind = static_cast<uint32_t>(rng.uniform(0, 3));
      // Kinds 0 and 1 pass the borrow on with {0, 1}; kind 2 gives {0, 0} and kind 3 gives {1, 1}.
      m = kind < 2 ? BorrowMap{0, 1} : BorrowMap{kind & 1, kind & 1};
    }
    EXPECT_EQ(device_scan(b, TAVIK_ON_STREAM(scan_borrow_maps)),
              sequential_inclusive(b, BorrowCompose{}));

    std::vector<CompactCarryWord> w(n);
    for (auto& word : w) {
      auto code = [&] { return static_cast<uint32_t>(rng.uniform(0, 2)); };
      const uint32_t x[3] = {code(), code(), code()}, y[3] = {code(), code(), code()};
      // About half the words are the identity word; the rest carry random tables over codes 0 to
      // 2.
      word = rng.uniform(0, 1) ? word_of({0, 1, 2}, {0, 1, 2}) : word_of(x, y);
    }
    EXPECT_EQ(device_scan(w, TAVIK_ON_STREAM(scan_compact_carry_words)),
              sequential_inclusive(w, CompactDualCompose{}));
  }
}

TEST(CarryScans, ExclusiveScansMatchSequentialFolds) {
  SeededRng rng(0xe5c);
  for (int n : kScanLengths) {
    // F = 1 reduces every map to {0, 0}, F = 7 is small, and 4294967295 is the largest 32-bit
    // divisor.
    for (uint64_t f : {1ull, 7ull, 4294967295ull}) {
      SCOPED_TRACE(testing::Message() << n << " maps, F = " << f);
      const AffineCompose compose{static_cast<uint32_t>(f), fixed_divisor_reciprocal(f)};
      // initial sends x to x mod F: mul is 1, or 0 when F is 1, and add is 0.
      const AffineModMap initial{static_cast<uint32_t>(1 % f), 0};
      std::vector<AffineModMap> maps(n);
      for (auto& m : maps) {
        m = {static_cast<uint32_t>(rng.uniform(0, f - 1)),
             static_cast<uint32_t>(rng.uniform(0, f - 1))};
      }
      std::vector<AffineModMap> expected(n);
      AffineModMap running = initial;
      // expected[i] folds initial with maps[0] through maps[i - 1], leaving maps[i] out;
      // expected[0] is initial itself.
      for (int i = 0; i < n; ++i) {
        expected[i] = running;
        running = compose(running, maps[i]);
      }
      EXPECT_EQ(device_scan(maps,
                            [&](void* temp, size_t& bytes, const AffineModMap* in,
                                AffineModMap* out, int items) {
                              // compose and initial are passed through, so the device uses the
                              // same F and reciprocal as the host fold.
                              return scan_affine_mod_maps(temp, bytes, in, out, compose, initial,
                                                          items, cudaStreamPerThread);
                            }),
                expected);
    }
    std::vector<uint64_t> values(n);
    // Values stay below 998244353, so a sum of at most 4099 of them stays far below 2^64.
    for (auto& v : values) v = rng.uniform(0, 998244352);
    std::vector<uint64_t> sums(n);
    // Starts at 0, so sums[0] is 0 and sums[i] adds values[0] through values[i - 1].
    std::exclusive_scan(values.begin(), values.end(), sums.begin(), uint64_t{0});
    EXPECT_EQ(device_scan(values, TAVIK_ON_STREAM(exclusive_sum_u64)), sums);
  }
}

}  // namespace
}  // namespace tavik
