/*
 * Host side of the reduction test harness: cpp_int supplies the expected values, and the device
 * kernels run in the engine's order. ReductionHarness::reduce calls load_product, which uploads
 * residues of the exact coefficients and poisons the outputs. Then enqueue_carry runs the CRT
 * prepare, unsigned scan and apply, DivisionRunner::run divides the high digits by F, enqueue_fold
 * runs the full or compact fold path from that quotient and remainder, and read_results downloads
 * the outputs. reduce_in_graph captures the same enqueue steps in one graph. Each scan's temporary
 * storage is sized once in a constructor by a query with a null buffer and reused on every run.
 */
#include "tests/reduce/reduction_harness.h"

#include <cuda_runtime_api.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "ntt/ntt_primes.h"
#include "reduce/carry_scans.h"
#include "reduce/compact_fold_kernels.h"
#include "reduce/crt_carry_kernels.h"
#include "reduce/division_kernels.h"
#include "reduce/fixed_divisor.h"
#include "reduce/fold_kernels.h"
#include "reduce/reduce_grid.h"

namespace tavik::test {

namespace {

template <typename T>
std::vector<T> download(const DeviceBuffer<T>& buffer, size_t count) {
  std::vector<T> all = buffer.download();
  all.resize(count);
  return all;
}

// Fills a buffer with 0xA5 bytes, so that an entry a kernel leaves unwritten shows.
template <typename T>
void poison(const DeviceBuffer<T>& buffer) {
  // Every byte becomes 0xA5, so an entry no kernel writes keeps a recognisable nonzero pattern.
  EXPECT_EQ(cudaMemset(buffer.get(), 0xA5, buffer.count() * sizeof(T)), cudaSuccess);
}

// Sizes a scan with a null temporary buffer and allocates its storage.
template <typename Query>
std::unique_ptr<DeviceBuffer<unsigned char>> scan_storage(size_t& bytes, Query query) {
  // The query writes the needed byte count. At least one byte is allocated, so a zero-byte answer
  // still yields a real buffer.
  EXPECT_EQ(query(bytes), cudaSuccess);
  return std::make_unique<DeviceBuffer<unsigned char>>(std::max<size_t>(bytes, 1));
}

// Extended Euclid that tracks only the coefficient of a. Example a = 4, m = 7: (r, t) steps (7,
// 0), (4, 1), (3, -1), (1, 2), (0, -7), so r0 = 1 and t0 = 2, and 4 * 2 = 8 = 1 mod 7.
uint32_t inverse_mod(uint64_t a, uint64_t m) {
  int64_t r0 = static_cast<int64_t>(m), r1 = static_cast<int64_t>(a % m);
  int64_t t0 = 0, t1 = 1;
  while (r1 != 0) {
    const int64_t q = r0 / r1;
    std::tie(r0, r1) = std::make_pair(r1, r0 - q * r1);
    std::tie(t0, t1) = std::make_pair(t1, t0 - q * t1);
  }
  EXPECT_EQ(r0, 1) << a << " is not invertible mod " << m;
  const int64_t mod = static_cast<int64_t>(m);
  // t0 can be negative; adding m before the second % maps it into [0, m).
  return static_cast<uint32_t>(((t0 % mod) + mod) % mod);
}

// Montgomery form for 2^32, digit * 2^32 mod prime. The shift is done in 128 bits so it cannot
// overflow; the digits passed here come from radix_digits of a nonnegative value.
uint32_t montgomery(int64_t digit, uint64_t prime) {
  return static_cast<uint32_t>((static_cast<unsigned __int128>(digit) << 32) % prime);
}

// The smallest k >= 2 with R^k >= 2^64.
int lookahead_digits(uint64_t radix) {
  // Example R = 10000: powers 10^8, 10^12, 10^16 are below 2^64 and 10^20 is not, so k = 5. R =
  // 65536 stops at k = 4 because 2^64 is not below 2^64. R = 2 gives 64.
  int k = 1;
  cpp_int power = radix;
  while (power < (cpp_int(1) << 64) || k < 2) {
    power *= radix;
    ++k;
  }
  return k;
}

}  // namespace

std::string strategy_name(DivisionStrategy strategy) {
  switch (strategy) {
    case DivisionStrategy::kRadixMultiple:
      return "radix multiple";
    case DivisionStrategy::kSum:
      return "sum";
    case DivisionStrategy::kWeighted:
      return "weighted";
    case DivisionStrategy::kAffine:
      return "affine";
  }
  // Reached only for a value outside the four enumerators.
  return "?";
}

ReductionShape make_reduction_shape(uint64_t radix, uint64_t fold_divisor, int low, int c) {
  ReductionShape shape;
  shape.radix = radix;
  shape.fold_divisor = fold_divisor;
  shape.low = low;
  shape.c = c;
  // Example R = 10000, F = 3, low = 2, c = 1: N = 300000001, which has three base-10000 digits (1,
  // 0, 3), so digits = 3.
  shape.modulus = cpp_int(fold_divisor) * boost::multiprecision::pow(cpp_int(radix), low) + c;
  int digits = 0;
  for (cpp_int v = shape.modulus; v != 0; v /= radix) ++digits;
  const cpp_int crt_bound = cpp_int(ntt_prime0) * ntt_prime1 - 1;
  // Each coefficient of a product of two digits-digit numbers is a sum of at most digits terms,
  // each at most (R - 1)^2. It must not exceed p0 * p1 - 1, or the two residues cannot recover it.
  // On failure the returned shape has active_limbs 0.
  if (cpp_int(radix - 1) * (radix - 1) * digits > crt_bound) {
    ADD_FAILURE() << "R = " << radix << " with " << digits << " digits exceeds the CRT bound";
    return ReductionShape{};
  }
  shape.active_limbs = digits;
  shape.ntt_length = 2;
  while (shape.ntt_length < 2 * digits) shape.ntt_length *= 2;
  // The product has up to 2 * digits digits; high counts those at or above index low (4 in the
  // example).
  shape.high = 2 * digits - low;
  shape.compact_width = std::max(shape.high, digits + 1);
  shape.lookahead = lookahead_digits(radix);
  // In the example, compact_width = max(4, 4) = 4, and min(4, 8) - 2 gives s = 2. So compact holds
  // because 3 <= 10000^max(1, 1).
  const int s = std::min(shape.compact_width, 8 * (low / 8) + 8) - low;
  shape.compact =
      cpp_int(fold_divisor) <= boost::multiprecision::pow(cpp_int(radix), std::max(1, s - 1));
  // digits + 1 entries: the extra top entry is always 0 because N has exactly digits digits.
  shape.modulus_digits = radix_digits(shape.modulus, radix, digits + 1);
  return shape;
}

DivisionStrategy selected_strategy(uint64_t radix, uint64_t fold_divisor) {
  // The first of these three whose condition holds wins, so the order matters: F = 1 satisfies
  // radix multiple and never reaches the later checks.
  for (DivisionStrategy s :
       {DivisionStrategy::kRadixMultiple, DivisionStrategy::kSum, DivisionStrategy::kWeighted}) {
    if (strategy_applies(s, radix, fold_divisor)) return s;
  }
  return DivisionStrategy::kAffine;
}

bool strategy_applies(DivisionStrategy strategy, uint64_t radix, uint64_t fold_divisor) {
  // F with every factor it shares with R removed once via the gcd. Example R = 10000, F = 48: gcd
  // 16, coprime 3.
  const uint64_t coprime = fold_divisor / std::gcd(radix, fold_divisor);
  switch (strategy) {
    case DivisionStrategy::kRadixMultiple:
      return radix % fold_divisor == 0;
    case DivisionStrategy::kSum:
      return radix % fold_divisor == 1;
    case DivisionStrategy::kWeighted:
      // coprime = 1 would mean F divides R, already caught by the radix-multiple case. For R = 2,
      // F = 4294967292 the leftover 2147483646 is even, so this fails and affine is used.
      return coprime >= 2 && std::gcd(radix, coprime) == 1;
    case DivisionStrategy::kAffine:
      return true;
  }
  return false;
}

std::vector<int64_t> radix_digits(const cpp_int& value, uint64_t radix, int count) {
  std::vector<int64_t> digits(count, 0);
  cpp_int v = value;
  // Least significant digit first. The loop stops once v reaches 0, leaving the rest 0. Example
  // 300000001, base 10000, count 4 gives {1, 0, 3, 0}.
  for (int i = 0; i < count && v != 0; ++i) {
    digits[i] = static_cast<int64_t>(v % radix);
    v /= radix;
  }
  // A value needing more than count digits fails here, and its higher digits are dropped.
  EXPECT_EQ(v, 0) << "value has more than " << count << " digits";
  return digits;
}

template <typename T>
cpp_int digits_value_of(const std::vector<T>& digits, uint64_t radix) {
  cpp_int value = 0;
  // Horner's rule from the last (most significant) entry down to index 0; i-- > 0 lets the
  // unsigned index reach 0 without wrapping into the loop.
  for (size_t i = digits.size(); i-- > 0;) value = value * radix + digits[i];
  return value;
}

cpp_int digits_value(const std::vector<int64_t>& digits, uint64_t radix) {
  return digits_value_of(digits, radix);
}

cpp_int digits_value(const std::vector<uint64_t>& digits, uint64_t radix) {
  return digits_value_of(digits, radix);
}

// F, its gcd with R and F / gcd are stored as uint32_t, so F must fit in 32 bits; the largest test
// F is 2^32 - 1. gcd_ is initialised before coprime_, which divides by it.
DivisionRunner::DivisionRunner(uint64_t radix, uint64_t fold_divisor, int high)
    : radix_(radix),
      fold_(static_cast<uint32_t>(fold_divisor)),
      fold_reciprocal_(fixed_divisor_reciprocal(fold_divisor)),
      gcd_(static_cast<uint32_t>(std::gcd(radix, fold_divisor))),
      coprime_(static_cast<uint32_t>(fold_divisor / gcd_)),
      high_(high),
      quotient_(high),
      remainder_(1),
      sum_values_(high),
      sum_prefix_(high),
      affine_maps_(high),
      affine_prefix_(high) {
  // Sized for high items, the same count run passes to the weighted and sum scans.
  sum_temp_ = scan_storage(sum_temp_bytes_, [&](size_t& bytes) {
    return exclusive_sum_u64(nullptr, bytes, sum_values_.get(), sum_prefix_.get(), high,
                             cudaStreamPerThread);
  });
  // 1 % F rather than 1, so for F = 1 the entry is already reduced to 0.
  const AffineModMap identity{1 % fold_, 0};
  affine_temp_ = scan_storage(affine_temp_bytes_, [&](size_t& bytes) {
    return scan_affine_mod_maps(nullptr, bytes, affine_maps_.get(), affine_prefix_.get(),
                                AffineCompose{fold_, fold_reciprocal_}, identity, high,
                                cudaStreamPerThread);
  });
  // Weighted tables exist only when that condition holds; run asserts on powers_ before using
  // them.
  if (strategy_applies(DivisionStrategy::kWeighted, radix, fold_divisor)) {
    // powers[i] = u^i and inverse[i] = u^-i modulo coprime. Example R = 10000, F = 7: u = 4 and v
    // = 2, powers 1, 4, 2, 1, ... and inverse 1, 2, 4, 1, .... Each product is below 2^64 since
    // both factors are below 2^32.
    const uint64_t u = radix % coprime_;
    const uint64_t v = inverse_mod(u, coprime_);
    std::vector<uint32_t> powers(high), inverse(high);
    uint64_t p = 1 % coprime_, q = 1 % coprime_;
    for (int i = 0; i < high; ++i) {
      powers[i] = static_cast<uint32_t>(p);
      inverse[i] = static_cast<uint32_t>(q);
      p = p * u % coprime_;
      q = q * v % coprime_;
    }
    powers_ = std::make_unique<DeviceBuffer<uint32_t>>(high);
    inverse_ = std::make_unique<DeviceBuffer<uint32_t>>(high);
    powers_->upload(powers);
    inverse_->upload(inverse);
  }
}

void DivisionRunner::run(const int64_t* product_digits, int low, DivisionStrategy strategy) {
  // The reciprocals of gcd and coprime are rebuilt on every call; only F's is kept as a member.
  const ReduceGrid grid = reduce_grid_for(high_);
  const uint64_t gcd_reciprocal = fixed_divisor_reciprocal(gcd_);
  const uint64_t coprime_reciprocal = fixed_divisor_reciprocal(coprime_);
  switch (strategy) {
    case DivisionStrategy::kRadixMultiple:
      // Needs F dividing R; R / F is passed as the per-digit multiplier.
      launch_emit_div_radix_multiple(product_digits, low, high_, radix_ / fold_, fold_,
                                     fold_reciprocal_, quotient(), remainder(), grid,
                                     cudaStreamPerThread);
      break;
    case DivisionStrategy::kSum:
      // Each of the sum and weighted strategies runs three dependent steps on one stream:
      // per-digit values into sum_values_, an exclusive sum into sum_prefix_, then an emit that
      // reads the prefix.
      launch_make_div_sum_values(product_digits, low, high_, sum_values_.get(), grid,
                                 cudaStreamPerThread);
      EXPECT_EQ(exclusive_sum_u64(sum_temp_->get(), sum_temp_bytes_, sum_values_.get(),
                                  sum_prefix_.get(), high_, cudaStreamPerThread),
                cudaSuccess);
      launch_emit_div_from_sum_prefix(product_digits, low, high_, radix_, fold_, fold_reciprocal_,
                                      sum_prefix_.get(), quotient(), remainder(), grid,
                                      cudaStreamPerThread);
      break;
    case DivisionStrategy::kWeighted:
      // ASSERT_TRUE returns from run on failure, so no kernel launches with a null table.
      ASSERT_TRUE(powers_ != nullptr) << "weighted strategy does not apply";
      launch_make_weighted_div_sum(product_digits, low, high_, radix_, gcd_, gcd_reciprocal,
                                   coprime_, coprime_reciprocal, inverse_->get(), sum_values_.get(),
                                   grid, cudaStreamPerThread);
      EXPECT_EQ(exclusive_sum_u64(sum_temp_->get(), sum_temp_bytes_, sum_values_.get(),
                                  sum_prefix_.get(), high_, cudaStreamPerThread),
                cudaSuccess);
      launch_emit_weighted_div_sum(product_digits, low, high_, radix_, gcd_, gcd_reciprocal,
                                   coprime_, coprime_reciprocal, powers_->get(), sum_prefix_.get(),
                                   quotient(), remainder(), grid, cudaStreamPerThread);
      break;
    case DivisionStrategy::kAffine:
      launch_make_div_affine_maps(product_digits, low, high_, static_cast<uint32_t>(radix_ % fold_),
                                  fold_, affine_maps_.get(), grid, cudaStreamPerThread);
      // Same compose functor, identity and item count as the size query in the constructor, which
      // the stored temporary size depends on.
      EXPECT_EQ(scan_affine_mod_maps(affine_temp_->get(), affine_temp_bytes_, affine_maps_.get(),
                                     affine_prefix_.get(), AffineCompose{fold_, fold_reciprocal_},
                                     AffineModMap{1 % fold_, 0}, high_, cudaStreamPerThread),
                cudaSuccess);
      launch_emit_div_from_prefix(product_digits, low, high_, radix_, fold_, fold_reciprocal_,
                                  affine_prefix_.get(), quotient(), remainder(), grid,
                                  cudaStreamPerThread);
      break;
  }
}

void DivisionRunner::poison_outputs() const {
  poison(quotient_);
  poison(remainder_);
}

std::vector<uint64_t> DivisionRunner::download_quotient() const { return quotient_.download(); }

uint64_t DivisionRunner::download_remainder() const { return remainder_.download()[0]; }

ExpectedReduction expected_reduction(const ReductionShape& shape, const cpp_int& x,
                                     const cpp_int& y) {
  ExpectedReduction e;
  const cpp_int product = x * y;
  const cpp_int low_power = boost::multiprecision::pow(cpp_int(shape.radix), shape.low);
  const cpp_int high_part = product / low_power;
  e.product_digits = radix_digits(product, shape.radix, shape.ntt_length);
  const std::vector<int64_t> q =
      radix_digits(high_part / shape.fold_divisor, shape.radix, shape.high);
  e.quotient.assign(q.begin(), q.end());
  e.remainder = static_cast<uint64_t>(high_part % shape.fold_divisor);
  e.folded = radix_digits(product % shape.modulus, shape.radix, shape.ntt_length);
  e.residue0.assign(shape.ntt_length, 0);
  e.residue1.assign(shape.ntt_length, 0);
  // Only the first active_limbs residue entries are nonzero; the rest of ntt_length stays 0.
  for (int i = 0; i < shape.active_limbs; ++i) {
    e.residue0[i] = montgomery(e.folded[i], ntt_prime0);
    e.residue1[i] = montgomery(e.folded[i], ntt_prime1);
  }
  return e;
}

ReductionHarness::ReductionHarness(const ReductionShape& shape)
    : shape_(shape),
      radix_reciprocal_(fixed_divisor_reciprocal(shape.radix)),
      segments_(carry_segments_for(shape.ntt_length)),
      residue0_(shape.ntt_length),
      residue1_(shape.ntt_length),
      product_digits_(shape.ntt_length),
      modulus_(shape.active_limbs + 1),
      folded_(shape.ntt_length),
      subtracted_(shape.compact_width),
      unsigned_maps_(segments_),
      unsigned_prefix_(segments_),
      signed_maps_(segments_),
      signed_prefix_(segments_),
      borrow_maps_(shape.active_limbs + 1),
      borrow_prefix_(shape.active_limbs + 1),
      compact_maps_(carry_segments_for(shape.compact_width)),
      compact_prefix_(carry_segments_for(shape.compact_width)),
      division_(shape.radix, shape.fold_divisor, shape.high) {
  // The borrow scan covers active_limbs + 1 limbs, including the guard limb of modulus_digits.
  const int borrow_items = shape.active_limbs + 1;
  const int compact_items = carry_segments_for(shape.compact_width);
  // Each scan is sized with the same item count that enqueue_carry or enqueue_fold later passes,
  // and that storage is reused.
  unsigned_temp_ = scan_storage(unsigned_temp_bytes_, [&](size_t& bytes) {
    return scan_unsigned_carry_maps(nullptr, bytes, unsigned_maps_.get(), unsigned_prefix_.get(),
                                    segments_, cudaStreamPerThread);
  });
  signed_temp_ = scan_storage(signed_temp_bytes_, [&](size_t& bytes) {
    return scan_signed_carry_maps(nullptr, bytes, signed_maps_.get(), signed_prefix_.get(),
                                  segments_, cudaStreamPerThread);
  });
  borrow_temp_ = scan_storage(borrow_temp_bytes_, [&](size_t& bytes) {
    return scan_borrow_maps(nullptr, bytes, borrow_maps_.get(), borrow_prefix_.get(), borrow_items,
                            cudaStreamPerThread);
  });
  compact_temp_ = scan_storage(compact_temp_bytes_, [&](size_t& bytes) {
    return scan_compact_carry_words(nullptr, bytes, compact_maps_.get(), compact_prefix_.get(),
                                    compact_items, cudaStreamPerThread);
  });
  // Uploaded once; both fold paths read modulus_ on every reduce.
  modulus_.upload(shape.modulus_digits);
}

void ReductionHarness::load_product(const cpp_int& x, const cpp_int& y) {
  const ReductionShape& s = shape_;
  const int a = s.active_limbs;
  const int n_in = 2 * a - 1;
  const std::vector<int64_t> xd = radix_digits(x, s.radix, a);
  const std::vector<int64_t> yd = radix_digits(y, s.radix, a);
  std::vector<uint32_t> r0(s.ntt_length), r1(s.ntt_length);
  for (int k = 0; k < s.ntt_length; ++k) {
    if (k >= n_in) {
      // Never read: the prepare kernel takes coefficients from n_in up as 0.
      r0[k] = ntt_prime0 - 1 - k % 5;
      r1[k] = ntt_prime1 - 2 - k % 3;
      continue;
    }
    uint64_t coefficient = 0;
    // Schoolbook convolution: i runs where both i and k - i lie in [0, a). Example a = 3, k = 3: i
    // = 1, 2, giving x1 * y2 + x2 * y1.
    for (int i = std::max(0, k - a + 1); i <= std::min(k, a - 1); ++i) {
      coefficient += static_cast<uint64_t>(xd[i]) * static_cast<uint64_t>(yd[k - i]);
    }
    r0[k] = static_cast<uint32_t>(coefficient % ntt_prime0);
    r1[k] = static_cast<uint32_t>(coefficient % ntt_prime1);
  }
  residue0_.upload(r0);
  residue1_.upload(r1);
  // Residue buffers are not poisoned here: they hold the input and are then overwritten by the
  // fold's emit kernel.
  for (const DeviceBuffer<int64_t>* b : {&product_digits_, &folded_, &subtracted_}) poison(*b);
  poison(unsigned_maps_);
  poison(signed_maps_);
  poison(compact_maps_);
  division_.poison_outputs();
}

void ReductionHarness::enqueue_carry() {
  const ReductionShape& s = shape_;
  const ReduceGrid segment_grid = reduce_grid_for(segments_);
  // The prepare kernel reads the residue pair for the 2a - 1 live coefficients and writes
  // product_digits_ and one map per segment. The scan turns the maps into unsigned_prefix_, and
  // apply updates product_digits_ in place from that prefix.
  launch_crt2_unsigned_segment_prepare(residue0_.get(), residue1_.get(), product_digits_.get(),
                                       unsigned_maps_.get(), 2 * s.active_limbs - 1, s.ntt_length,
                                       s.radix, radix_reciprocal_, s.lookahead, segment_grid,
                                       cudaStreamPerThread);
  EXPECT_EQ(
      scan_unsigned_carry_maps(unsigned_temp_->get(), unsigned_temp_bytes_, unsigned_maps_.get(),
                               unsigned_prefix_.get(), segments_, cudaStreamPerThread),
      cudaSuccess);
  launch_unsigned_segment_apply(product_digits_.get(), unsigned_prefix_.get(), s.ntt_length,
                                s.radix, radix_reciprocal_, segment_grid, cudaStreamPerThread);
}

void ReductionHarness::enqueue_fold(FoldPath path) {
  const ReductionShape& s = shape_;
  const int a = s.active_limbs;
  const int t = s.ntt_length;
  const int64_t radix = static_cast<int64_t>(s.radix);
  // Both paths read division_'s quotient and remainder, so DivisionRunner::run must be enqueued
  // before this on the same stream.
  if (path == FoldPath::kCompact) {
    const int w = s.compact_width;
    const int words = carry_segments_for(w);
    // Compact path: one prepare writes subtracted_ and a word per segment of compact_width, one
    // scan combines the words, and emit writes folded_ and both residues over t entries.
    launch_compact_dual_prepare(product_digits_.get(), division_.quotient(), division_.remainder(),
                                modulus_.get(), subtracted_.get(), compact_maps_.get(), s.low,
                                s.high, a, w, s.c, s.radix, radix_reciprocal_,
                                reduce_grid_for(words), cudaStreamPerThread);
    EXPECT_EQ(
        scan_compact_carry_words(compact_temp_->get(), compact_temp_bytes_, compact_maps_.get(),
                                 compact_prefix_.get(), words, cudaStreamPerThread),
        cudaSuccess);
    launch_compact_dual_emit(product_digits_.get(), subtracted_.get(), folded_.get(),
                             compact_prefix_.get(), residue0_.get(), residue1_.get(), w, a, t,
                             radix, reduce_grid_for(t), cudaStreamPerThread);
    return;
  }
  const ReduceGrid segment_grid = reduce_grid_for(segments_);
  // Full path: signed prepare and apply produce folded_ over t digits. A borrow scan over a + 1
  // limbs against modulus_ then feeds the conditional subtraction, which also writes the
  // Montgomery residues.
  launch_folded_signed_segment_prepare(
      product_digits_.get(), division_.quotient(), division_.remainder(), modulus_.get(),
      folded_.get(), signed_maps_.get(), s.low, s.high, a, t, s.c, s.radix, radix_reciprocal_,
      s.lookahead, segment_grid, cudaStreamPerThread);
  EXPECT_EQ(scan_signed_carry_maps(signed_temp_->get(), signed_temp_bytes_, signed_maps_.get(),
                                   signed_prefix_.get(), segments_, cudaStreamPerThread),
            cudaSuccess);
  launch_signed_segment_apply(folded_.get(), signed_prefix_.get(), t, s.radix, radix_reciprocal_,
                              segment_grid, cudaStreamPerThread);
  launch_make_borrow_maps(folded_.get(), modulus_.get(), borrow_maps_.get(), a + 1,
                          reduce_grid_for(a + 1), cudaStreamPerThread);
  EXPECT_EQ(scan_borrow_maps(borrow_temp_->get(), borrow_temp_bytes_, borrow_maps_.get(),
                             borrow_prefix_.get(), a + 1, cudaStreamPerThread),
            cudaSuccess);
  launch_emit_conditional_subtract_and_rns2_mont(
      folded_.get(), modulus_.get(), borrow_prefix_.get(), residue0_.get(), residue1_.get(), a + 1,
      a, t, radix, reduce_grid_for(t), cudaStreamPerThread);
}

void ReductionHarness::read_results(ReductionOutput& out) const {
  // Returns and clears the last launch error from any of the enqueued kernels, which the launch
  // helpers do not report here.
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  out.folded = folded_.download();
  out.residue0 = residue0_.download();
  out.residue1 = residue1_.download();
}

ReductionOutput ReductionHarness::reduce(const cpp_int& x, const cpp_int& y,
                                         DivisionStrategy strategy, FoldPath path) {
  ReductionOutput out;
  load_product(x, y);
  enqueue_carry();
  // Read before division so the test can check the carry stage on its own.
  out.product_digits = product_digits_.download();
  division_.run(product_digits_.get(), shape_.low, strategy);
  out.quotient = division_.download_quotient();
  out.remainder = division_.download_remainder();
  enqueue_fold(path);
  // compact_words is filled only on the compact path; otherwise it stays empty.
  if (path == FoldPath::kCompact) out.compact_words = compact_maps_.download();
  read_results(out);
  return out;
}

ReductionOutput ReductionHarness::reduce_in_graph(const cpp_int& x, const cpp_int& y,
                                                  DivisionStrategy strategy, FoldPath path) {
  // Uploads and poisoning happen before capture begins, so the graph holds only the kernel and
  // scan sequence.
  load_product(x, y);
  cudaGraph_t graph = nullptr;
  cudaGraphExec_t exec = nullptr;
  EXPECT_EQ(cudaStreamBeginCapture(cudaStreamPerThread, cudaStreamCaptureModeThreadLocal),
            cudaSuccess);
  enqueue_carry();
  division_.run(product_digits_.get(), shape_.low, strategy);
  enqueue_fold(path);
  EXPECT_EQ(cudaStreamEndCapture(cudaStreamPerThread, &graph), cudaSuccess);
  EXPECT_EQ(cudaGraphInstantiate(&exec, graph), cudaSuccess);
  EXPECT_EQ(cudaGraphLaunch(exec, cudaStreamPerThread), cudaSuccess);
  ReductionOutput out;
  read_results(out);
  cudaGraphExecDestroy(exec);
  cudaGraphDestroy(graph);
  return out;
}

cpp_int random_below(const cpp_int& bound, SeededRng& rng) {
  cpp_int value = 0;
  // Adds 64-bit words until span is at least 1024 times bound, so the remainder taken by % bound
  // is small next to span. Example bound 300000001 takes one word.
  for (cpp_int span = 1; span < bound * 1024; span <<= 64) value = (value << 64) | rng.next();
  return value % bound;
}

std::vector<cpp_int> hard_operands(const ReductionShape& shape, SeededRng& rng, int uniform_count) {
  const cpp_int& n = shape.modulus;
  // n / 2 and n - 2 sit away from both ends; with small n some of these values coincide.
  std::vector<cpp_int> values = {0, 1, n - 1, n - 2, n / 2};
  // Maximal digits over the low part, and just below / at powers of the radix.
  for (int k : {1, shape.low, shape.active_limbs - 1}) {
    const cpp_int power = boost::multiprecision::pow(cpp_int(shape.radix), k);
    if (power - 1 < n) values.push_back(power - 1);
    if (power + 1 < n) values.push_back(power + 1);
  }
  // uniform_count values are drawn after the fixed ones, so the fixed ones always come first.
  for (int i = 0; i < uniform_count; ++i) values.push_back(random_below(n, rng));
  return values;
}

}  // namespace tavik::test
