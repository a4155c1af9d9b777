/*
 * Host reference arithmetic and a device harness for the NTT tests. The references multiply in 64
 * bits, take powers with Boost's cpp_int, and use R = 2^32 for Montgomery form, while the random
 * generators lean toward the edge residues 0, 1 and p - 1. DeviceNtt uploads both primes' forward
 * and inverse twiddle tables in Montgomery form at construction. convolve then uploads,
 * forward-transforms each operand, runs one inverse that multiplies or squares and scales, and
 * downloads. The inverse needs its operands already forward-transformed.
 */
#include "tests/ntt/ntt_test_support.h"

#include <boost/multiprecision/cpp_int.hpp>

#include "ntt/ntt_drivers.h"
#include "ntt/twiddle_tables.h"

namespace tavik::test {

namespace mp = boost::multiprecision;

uint32_t mul_mod(uint32_t a, uint32_t b, uint32_t p) {
  // Both operands are below 2^32, so the 64-bit product cannot overflow before the reduction.
  return static_cast<uint32_t>(uint64_t{a} * b % p);
}

uint32_t pow_mod_reference(uint64_t base, uint64_t exp, uint32_t p) {
  return mp::powm(mp::cpp_int(base), mp::cpp_int(exp), mp::cpp_int(p)).convert_to<uint32_t>();
}

uint32_t to_mont_reference(uint32_t x, uint32_t p) {
  // Gives x * 2^32 mod p; the shift fits in 64 bits because x < 2^32.
  return static_cast<uint32_t>((uint64_t{x} << 32) % p);
}

uint32_t from_mont_reference(uint32_t x, uint32_t p) {
  // R^-1 by Fermat, (2^32)^(p-2) mod p, is computed once. Any p other than kPrimes[0] uses the
  // second entry.
  static const uint32_t inverse_r[2] = {
      pow_mod_reference(uint64_t{1} << 32, kPrimes[0] - 2, kPrimes[0]),
      pow_mod_reference(uint64_t{1} << 32, kPrimes[1] - 2, kPrimes[1])};
  return mul_mod(x, inverse_r[p == kPrimes[0] ? 0 : 1], p);
}

// Example with p = 17 and log2 = 2: 16 >> 2 = 4, 17 - 4 = 13, and 4 * 13 = 52 = 3 * 17 + 1.
uint32_t inverse_length(int log2, uint32_t p) { return p - ((p - 1) >> log2); }

std::vector<uint32_t> random_residues(SeededRng& rng, std::size_t count, uint32_t p) {
  std::vector<uint32_t> values(count);
  for (std::size_t i = 0; i < count;) {
    const uint64_t kind = rng.uniform(0, 9);
    if (kind == 0) {
      // A run of the largest residue.
      for (std::size_t run = rng.uniform(1, 16); run > 0 && i < count; --run) values[i++] = p - 1;
      continue;
    }
    values[i++] = kind == 1   ? 0
                  : kind == 2 ? 1
                  : kind == 3 ? p - 1
                              : static_cast<uint32_t>(rng.uniform(0, p - 1));
  }
  return values;
}

ResiduePair random_pair(SeededRng& rng, std::size_t count) {
  return {random_residues(rng, count, kPrimes[0]), random_residues(rng, count, kPrimes[1])};
}

ResiduePair sparse_pair(SeededRng& rng, std::size_t count, int nonzero) {
  ResiduePair pair{std::vector<uint32_t>(count, 0), std::vector<uint32_t>(count, 0)};
  for (int n = 0; n < nonzero; ++n) {
    // Positions may repeat, and a repeat overwrites, so fewer than nonzero entries can end up set.
    // Both primes share each chosen position.
    const std::size_t at = rng.uniform(0, count - 1);
    for (int q = 0; q < 2; ++q) pair[q][at] = static_cast<uint32_t>(rng.uniform(1, kPrimes[q] - 1));
  }
  return pair;
}

std::vector<uint32_t> cyclic_convolution(const std::vector<uint32_t>& x,
                                         const std::vector<uint32_t>& y, uint32_t p) {
  const std::size_t n = x.size();
  std::vector<uint64_t> sum(n, 0);
  for (std::size_t k = 0; k < n; ++k) {
    if (y[k] == 0) continue;
    for (std::size_t j = 0; j < n; ++j) {
      // The mask wraps j + k correctly only when n is a power of two.
      uint64_t& c = sum[(j + k) & (n - 1)];
      // Reducing at every step keeps c below p, so c plus one product stays under p * p, within 64
      // bits.
      c = (c + uint64_t{x[j]} * y[k]) % p;
    }
  }
  return std::vector<uint32_t>(sum.begin(), sum.end());
}

ResiduePair cyclic_convolution(const ResiduePair& x, const ResiduePair& y) {
  return {cyclic_convolution(x[0], y[0], kPrimes[0]), cyclic_convolution(x[1], y[1], kPrimes[1])};
}

std::vector<uint32_t> naive_dft(const std::vector<uint32_t>& x, uint32_t p) {
  const std::size_t n = x.size();
  // W is 3^((p-1)/n). w_k holds W^k, and w_jk steps through W^(j*k) by repeated multiplication, so
  // the whole transform costs n^2 products.
  const uint32_t w = pow_mod_reference(3, (p - 1) / n, p);
  std::vector<uint32_t> out(n);
  uint32_t w_k = 1;  // W^k
  for (std::size_t k = 0; k < n; ++k) {
    uint64_t sum = 0;
    uint32_t w_jk = 1;
    for (std::size_t j = 0; j < n; ++j) {
      sum = (sum + uint64_t{x[j]} * w_jk) % p;
      w_jk = mul_mod(w_jk, w_k, p);
    }
    out[k] = static_cast<uint32_t>(sum);
    w_k = mul_mod(w_k, w, p);
  }
  return out;
}

uint32_t bit_reverse(uint32_t k, int bits) {
  uint32_t reversed = 0;
  // Moves bit b to position bits - 1 - b, so k = 1 with 3 bits gives 4.
  for (int b = 0; b < bits; ++b) reversed |= ((k >> b) & 1u) << (bits - 1 - b);
  return reversed;
}

namespace {

std::vector<uint32_t> device_table(int log2, int prime, bool inverse) {
  // Builds the host table, then converts it entry by entry to Montgomery form, the form the
  // drivers are given.
  std::vector<uint32_t> table = make_twiddle_table_host(log2, kPrimes[prime], 3, inverse);
  for (uint32_t& entry : table) entry = to_mont_reference(entry, kPrimes[prime]);
  return table;
}

}  // namespace

// length() in the initialisers reads log2_, which is declared first and so set before the buffers
// are built. Each table has n - 1 entries.
DeviceNtt::DeviceNtt(int ntt_log2)
    : log2_(ntt_log2),
      offsets_(make_twiddle_offsets(ntt_log2)),
      fwd0_(length() - 1),
      fwd1_(length() - 1),
      inv0_(length() - 1),
      inv1_(length() - 1) {
  fwd0_.upload(device_table(log2_, 0, false));
  fwd1_.upload(device_table(log2_, 1, false));
  inv0_.upload(device_table(log2_, 0, true));
  inv1_.upload(device_table(log2_, 1, true));
}

void DeviceNtt::upload_mont(Pair& pair, const ResiduePair& plain) const {
  DeviceBuffer<uint32_t>* buffers[2] = {&pair.r0, &pair.r1};
  for (int q = 0; q < 2; ++q) {
    std::vector<uint32_t> mont = plain[q];
    for (uint32_t& v : mont) v = to_mont_reference(v, kPrimes[q]);
    buffers[q]->upload(mont);
  }
}

ResiduePair DeviceNtt::download(const Pair& pair) {
  return {pair.r0.download(), pair.r1.download()};
}

void DeviceNtt::forward(Pair& a) const {
  ntt2_forward_dif_mont(a.r0.get(), a.r1.get(), log2_, fwd0_.get(), fwd1_.get(), offsets_,
                        cudaStreamPerThread);
}

void DeviceNtt::inverse(Pair& a, const Pair* b) const {
  // The inverse gets 2^-log2 mod p for each prime as its scale factor, and a null b asks for
  // squaring.
  ntt2_inverse_product_dit_mont(a.r0.get(), a.r1.get(), log2_, inv0_.get(), inv1_.get(), offsets_,
                                inverse_length(log2_, kPrimes[0]),
                                inverse_length(log2_, kPrimes[1]),
                                b == nullptr ? nullptr : b->r0.get(),
                                b == nullptr ? nullptr : b->r1.get(), cudaStreamPerThread);
}

ResiduePair DeviceNtt::convolve(const ResiduePair& x, const ResiduePair* y) const {
  Pair a(length());
  upload_mont(a, x);
  forward(a);
  // Squaring transforms x once and multiplies it by itself in the inverse.
  if (y == nullptr) {
    inverse(a, nullptr);
    return download(a);
  }
  Pair b(length());
  upload_mont(b, *y);
  forward(b);
  inverse(a, &b);
  return download(a);
}

}  // namespace tavik::test
