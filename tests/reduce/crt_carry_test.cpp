// Two-prime CRT and the exact unsigned carry over 8-digit segments, against
// the coefficients themselves and cpp_int base-R digits.
#include <cuda_runtime_api.h>
#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <vector>

#include "cpu_device/control.h"
#include "ntt/ntt_primes.h"
#include "reduce/carry_scans.h"
#include "reduce/crt_carry_kernels.h"
#include "reduce/fixed_divisor.h"
#include "tests/cpu_device/device_buffer.h"
#include "tests/reduce/carry_map_printing.h"
#include "tests/reduce/reduction_harness.h"
#include "tests/support/seeded_rng.h"

namespace tavik {
namespace {

using boost::multiprecision::cpp_int;
using test::DeviceBuffer;
using test::SeededRng;

// The largest coefficient the two residues determine, used as the upper bound for drawn values.
constexpr uint64_t kCrtTop = kCrtModulus - 1;

// Reduces each value modulo prime; the remainder is below prime, so it fits the uint32_t result.
std::vector<uint32_t> residues_mod(const std::vector<uint64_t>& values, uint32_t prime) {
  std::vector<uint32_t> r(values.size());
  for (size_t i = 0; i < values.size(); ++i) r[i] = static_cast<uint32_t>(values[i] % prime);
  return r;
}

// Returns the smallest k of at least 2 with radix^k >= 2^64: 10000^5 = 10^20 passes and 10^16 does
// not, so K = 5; radix 65536 gives 4 and radix 2 gives 64.
int lookahead(uint64_t radix) {
  int k = 1;
  for (cpp_int p = radix; p < (cpp_int(1) << 64) || k < 2; p *= radix) ++k;
  return k;
}

TEST(Crt2Raw, ReconstructsEveryCoefficientBelowTheCrtModulus) {
  SeededRng rng(0xc27);
  // Fixed values cover zero, the top, each prime and its predecessor, a multiple of p0, values
  // near the top and p0 + p1; random values fill up to 3000.
  std::vector<uint64_t> values = {0,
                                  1,
                                  kCrtTop,
                                  ntt_prime0,
                                  ntt_prime1,
                                  ntt_prime0 - 1,
                                  ntt_prime1 - 1,
                                  uint64_t{ntt_prime0} * 7,
                                  kCrtTop - ntt_prime0,
                                  kCrtTop - ntt_prime1,
                                  uint64_t{ntt_prime0} + ntt_prime1};
  while (values.size() < 3000) values.push_back(rng.uniform(0, kCrtTop));
  const int count = static_cast<int>(values.size());
  DeviceBuffer<uint32_t> r0(count), r1(count);
  DeviceBuffer<uint64_t> coeff(count);
  r0.upload(residues_mod(values, ntt_prime0));
  r1.upload(residues_mod(values, ntt_prime1));
  launch_crt2_raw(r0.get(), r1.get(), coeff.get(), count, reduce_grid_for(count),
                  cudaStreamPerThread);
  // Every coefficient below the CRT modulus must come back exactly from its residue pair.
  EXPECT_EQ(coeff.download(), values);
  // (0, p0) is the coefficient p0 itself.
  EXPECT_EQ(residues_mod({ntt_prime0}, ntt_prime1)[0], ntt_prime0);
}

// Runs prepare, scan and apply on `coefficients` (n_in of them) into n_out digits.
struct UnsignedCarryRun {
  std::vector<int64_t> digits;
  // Per-segment maps as prepare produced them, downloaded before the scan, which writes its
  // prefixes to a separate buffer.
  std::vector<UnsignedCarryMap> maps;
};

UnsignedCarryRun run_unsigned_carry(const std::vector<uint64_t>& coefficients, int n_in, int n_out,
                                    uint64_t radix) {
  // Eight digits per segment, rounded up: n_out 2 gives one segment, 1000 gives 125.
  const int segments = (n_out + 7) / 8;
  std::vector<uint64_t> padded = coefficients;
  padded.resize(n_out, 0);
  // Above n_in the residue arrays hold values that must be ignored.
  for (int i = n_in; i < n_out; ++i) padded[i] = 12345 + i;
  DeviceBuffer<uint32_t> r0(n_out), r1(n_out);
  DeviceBuffer<int64_t> digits(n_out);
  DeviceBuffer<UnsignedCarryMap> maps(segments), prefix(segments);
  r0.upload(residues_mod(padded, ntt_prime0));
  r1.upload(residues_mod(padded, ntt_prime1));
  const uint64_t reciprocal = fixed_divisor_reciprocal(radix);
  const ReduceGrid grid = reduce_grid_for(segments);
  // Prepare fills digits and the per-segment maps from the residues, given n_in, n_out, the radix,
  // its reciprocal and K.
  launch_crt2_unsigned_segment_prepare(r0.get(), r1.get(), digits.get(), maps.get(), n_in, n_out,
                                       radix, reciprocal, lookahead(radix), grid,
                                       cudaStreamPerThread);
  UnsignedCarryRun run;
  run.maps = maps.download();
  size_t bytes = 0;
  // Size query with a null temp buffer, then the inclusive scan into prefix.
  EXPECT_EQ(scan_unsigned_carry_maps(nullptr, bytes, maps.get(), prefix.get(), segments,
                                     cudaStreamPerThread),
            cudaSuccess);
  DeviceBuffer<unsigned char> temp(bytes);
  EXPECT_EQ(scan_unsigned_carry_maps(temp.get(), bytes, maps.get(), prefix.get(), segments,
                                     cudaStreamPerThread),
            cudaSuccess);
  // Apply works on the digits with the scanned prefixes, after which the digits are final.
  launch_unsigned_segment_apply(digits.get(), prefix.get(), n_out, radix, reciprocal, grid,
                                cudaStreamPerThread);
  // Kernel launch errors from prepare and apply surface here through cudaGetLastError.
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  run.digits = digits.download();
  return run;
}

// Base-R digits of sum x_i R^i, modulo R^n.
std::vector<int64_t> host_carry(const std::vector<uint64_t>& coefficients, int n, uint64_t radix) {
  cpp_int value = 0;
  // Horner from the top index builds sum x_i R^i exactly; the reduction mod R^n drops everything
  // from digit n up, e.g. x = {10000}, R = 10000, n = 2 gives digits {0, 1}.
  for (size_t i = coefficients.size(); i-- > 0;) value = value * radix + coefficients[i];
  return test::radix_digits(value % boost::multiprecision::pow(cpp_int(radix), n), radix, n);
}

// Coefficients a product of two A-digit numbers can have: below A (R - 1)^2,
// biased to the largest value and to runs that give digits R - 1.
std::vector<uint64_t> product_like_coefficients(SeededRng& rng, int n, uint64_t radix,
                                                uint64_t bound) {
  std::vector<uint64_t> x(n);
  for (int i = 0; i < n; ++i) {
    // Draws 0 to 5: 0 gives bound, 1 and 2 give R - 1, 3 gives 0, and 4 and 5 give a uniform value
    // up to bound.
    switch (rng.uniform(0, 5)) {
      case 0:
        x[i] = bound;
        break;
      case 1:
      case 2:
        x[i] = radix - 1;
        break;
      case 3:
        x[i] = 0;
        break;
      default:
        x[i] = rng.uniform(0, bound);
    }
  }
  return x;
}

TEST(UnsignedSegmentCarry, MatchesHostCarryForEachRadix) {
  SeededRng rng(0xca22);
  struct Case {
    uint64_t radix;
    int active_limbs;  // coefficients stay below A (R - 1)^2, as in the plan
    const char* reason;
  } cases[] = {
      {2, 33, "smallest radix, F of 32 bits: K = 64 > 8, every segment short of K"},
      {10, 11, "K = 20 > 8"},
      {10000, 2000, "the conservative radix of base 10, K = 5"},
      {65536, 1000, "K = 4"},
      {317, 1000, "smallest base whose conservative radix is the base, K = 8"},
      {536870912, 3, "2^29 at the CRT bound, K = 3"},
      {998244353, 1, "the largest radix, K = 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // A (R - 1)^2 bounds coefficients, e.g. 2000 * 9999^2, about 2 * 10^11 for radix 10000; the
    // assert keeps each bound inside the CRT range.
    const uint64_t bound = static_cast<uint64_t>(c.active_limbs) * (c.radix - 1) * (c.radix - 1);
    ASSERT_LE(bound, kCrtTop);
    for (int n_out : {2, 4, 8, 64, 1024}) {
      // One coefficient fewer than digits, so the top digit holds only what carries into it.
      const int n_in = n_out - 1;
      const std::vector<uint64_t> x = product_like_coefficients(rng, n_in, c.radix, bound);
      EXPECT_EQ(run_unsigned_carry(x, n_in, n_out, c.radix).digits, host_carry(x, n_out, c.radix))
          << "n_out " << n_out;
    }
  }
}

// Above K digits a segment absorbs any 64-bit carry: arbitrary coefficients
// below p0 p1 give exact digits.
TEST(UnsignedSegmentCarry, ExactForAnyCoefficientOnceSegmentsHoldKDigits) {
  SeededRng rng(0xca23);
  for (uint64_t radix : {10000ull, 65536ull, 317ull, 536870912ull, 998244353ull}) {
    SCOPED_TRACE(radix);
    for (int n : {8, 512, 1000}) {
      // With n_in = n_out, any carry out of the top digit is dropped, matching host_carry's
      // reduction mod R^n.
      const std::vector<uint64_t> x = product_like_coefficients(rng, n, radix, kCrtTop);
      EXPECT_EQ(run_unsigned_carry(x, n, n, radix).digits, host_carry(x, n, radix));
    }
  }
}

TEST(UnsignedSegmentCarry, LongChainThroughAllMaxSegments) {
  // x[0] = 10000 is digit 0 with carry 1, which ripples through the 9999s at indices 1 to 599 and
  // stops at index 600.
  std::vector<uint64_t> x(768, 0);
  x[0] = 10000;
  std::fill(x.begin() + 1, x.begin() + 600, 9999);
  const UnsignedCarryRun run = run_unsigned_carry(x, 768, 768, 10000);
  std::vector<int64_t> expected(768, 0);
  expected[600] = 1;
  EXPECT_EQ(run.digits, expected);
  // Segments 1 to 73 cover digits 8 to 591, all 9999: each map has carry 0 and threshold 1,
  // passing on one carry when one arrives.
  for (int t = 1; t < 74; ++t) EXPECT_EQ(run.maps[t], (UnsignedCarryMap{0, 1})) << t;
}

// A full segment whose digits at offsets >= K are R - 1 has threshold
// R^K - D: that incoming carry clears all eight digits and carries one out,
// one less carries nothing out and leaves the top digits alone.
TEST(UnsignedSegmentCarry, ThresholdIsTheExactCarryThatOverflows) {
  const uint64_t big = 998244353;
  struct Case {
    uint64_t radix;
    std::vector<uint64_t> segment;
    const char* reason;
  } cases[] = {
      {10000, {9999, 9999, 9999, 9998, 9999, 9999, 9999, 9999}, "threshold 10^12 + 1"},
      {65536, {0, 0, 65535, 65535, 65535, 65535, 65535, 65535}, "threshold 2^32"},
      {big, {0, big - 1, big - 1, big - 1, big - 1, big - 1, big - 1, big - 1}, "threshold R"},
      {big,
       {1, 2, 3, big - 1, big - 1, big - 1, big - 1, big - 1},
       "R^3 - D does not fit 64 bits: saturated"},
      {10000, {0, 0, 0, 0, 0, 9999, 9999, 9998}, "a digit above K is not R - 1: absent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const int k = lookahead(c.radix);
    bool tops_max = true;
    for (int i = k; i < 8; ++i) tops_max = tops_max && c.segment[i] == c.radix - 1;
    cpp_int d = 0;
    // D is the segment's low K digits read as a number; radix 65536 with K = 4 and digits {0, 0,
    // 65535, 65535} gives D = 2^64 - 2^32 and threshold 2^32.
    for (int i = k; i-- > 0;) d = d * c.radix + c.segment[i];
    const cpp_int exact = boost::multiprecision::pow(cpp_int(c.radix), k) - d;
    const uint64_t threshold =
        !tops_max || exact >= (cpp_int(1) << 64) ? UINT64_MAX : static_cast<uint64_t>(exact);
    // The segment sits at digits 8 to 15, segment 1 of three, with zeros below and above it.
    std::vector<uint64_t> x(24, 0);
    for (int i = 0; i < 8; ++i) x[8 + i] = c.segment[i];
    EXPECT_EQ(run_unsigned_carry(x, 24, 24, c.radix).maps[1].threshold, threshold);
    // Only finite thresholds get the carry check below.
    if (threshold == UINT64_MAX) continue;
    // Digit 7 = cin * R makes segment 0 carry exactly cin into segment 1.
    for (uint64_t cin : {threshold - 1, threshold}) {
      // cin * R must stay a valid coefficient; for radix 65536, cin near 2^32 gives about 2^48.
      ASSERT_LE(cpp_int(cin) * c.radix, kCrtTop);
      x[7] = cin * c.radix;
      const std::vector<int64_t> expected = host_carry(x, 24, c.radix);
      EXPECT_EQ(run_unsigned_carry(x, 24, 24, c.radix).digits, expected) << "cin " << cin;
      // Digit 16 is the lowest digit of segment 2; it becomes 1 only when cin reaches the
      // threshold.
      EXPECT_EQ(expected[16], cin == threshold ? 1 : 0) << "carry out of the segment";
    }
  }
}

TEST(UnsignedSegmentCarry, ShortTransformIsOneSegmentWithAllDigitsInItsMap) {
  // ntt_length 2 and 4: one segment, no incoming carry, threshold R^n - D.
  for (int n : {2, 4}) {
    // n - 1 coefficients of 9999 with n digits make one segment, since n is below 8.
    const std::vector<uint64_t> x(n - 1, 9999);
    const UnsignedCarryRun run = run_unsigned_carry(x, n - 1, n, 10000);
    EXPECT_EQ(run.digits, host_carry(x, n, 10000));
    cpp_int d = 0;
    // D is all n output digits read as a number; for n = 2 the digits are {9999, 0}, D = 9999 and
    // the threshold is 10^8 - 9999.
    for (int i = n; i-- > 0;) d = d * 10000 + run.digits[i];
    // std::min(n, 5) caps the exponent at K = 5 for radix 10000, though n here stays below it.
    EXPECT_EQ(cpp_int(run.maps[0].threshold),
              boost::multiprecision::pow(cpp_int(10000), std::min(n, 5)) - d);
  }
}

TEST(UnsignedSegmentCarry, CoefficientsFromNInUpAreIgnored) {
  // run_unsigned_carry fills the residues above n_in with nonzero values.
  const std::vector<uint64_t> x = {9999, 9999, 9999};
  // Three coefficients and 16 digits make two segments; indices 3 to 15 hold 12345 + i in the
  // residues and must still give zero digits.
  EXPECT_EQ(run_unsigned_carry(x, 3, 16, 10000).digits, host_carry(x, 16, 10000));
}

}  // namespace
}  // namespace tavik
