// Host references and a device harness for the NTT tests. The references
// use plain modular arithmetic with 64-bit products and Boost powers, so
// they share nothing with the code under test.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "ntt/ntt_primes.h"
#include "tests/cpu_device/device_buffer.h"
#include "tests/support/seeded_rng.h"

namespace tavik::test {

inline constexpr uint32_t kPrimes[2] = {ntt_prime0, ntt_prime1};

// One vector of plain residues per prime.
using ResiduePair = std::array<std::vector<uint32_t>, 2>;

uint32_t mul_mod(uint32_t a, uint32_t b, uint32_t p);
uint32_t pow_mod_reference(uint64_t base, uint64_t exp, uint32_t p);
uint32_t to_mont_reference(uint32_t x, uint32_t p);
uint32_t from_mont_reference(uint32_t x, uint32_t p);
// 2^-log2 mod p, from 2^log2 * ((p-1) >> log2) = p - 1.
uint32_t inverse_length(int log2, uint32_t p);

// Values in [0, p) biased to 0, 1, p-1 and runs of p-1.
std::vector<uint32_t> random_residues(SeededRng& rng, std::size_t count, uint32_t p);
ResiduePair random_pair(SeededRng& rng, std::size_t count);
// `nonzero` random positions with random nonzero values, the rest 0.
ResiduePair sparse_pair(SeededRng& rng, std::size_t count, int nonzero);

// c_i = sum over j + k = i (mod n) of x_j * y_k mod p; skips zero entries of y.
std::vector<uint32_t> cyclic_convolution(const std::vector<uint32_t>& x,
                                         const std::vector<uint32_t>& y, uint32_t p);
ResiduePair cyclic_convolution(const ResiduePair& x, const ResiduePair& y);

// Position k (k < n) of sum_j x_j W^(j*k), W = 3^((p-1)/n).
std::vector<uint32_t> naive_dft(const std::vector<uint32_t>& x, uint32_t p);
uint32_t bit_reverse(uint32_t k, int bits);

// Device tables of one ntt_log2 and the drivers run on them.
class DeviceNtt {
 public:
  explicit DeviceNtt(int ntt_log2);

  struct Pair {
    explicit Pair(std::size_t n) : r0(n), r1(n) {}
    DeviceBuffer<uint32_t> r0, r1;
  };

  int log2() const { return log2_; }
  std::size_t length() const { return std::size_t{1} << log2_; }

  // Uploads the Montgomery forms of plain values; downloads as they are.
  void upload_mont(Pair& pair, const ResiduePair& plain) const;
  static ResiduePair download(const Pair& pair);

  void forward(Pair& a) const;
  // Squaring when b is null.
  void inverse(Pair& a, const Pair* b) const;
  // Forward both, inverse with the product: the plain cyclic convolution.
  ResiduePair convolve(const ResiduePair& x, const ResiduePair* y) const;

  const uint32_t* fwd(int prime) const { return (prime == 0 ? fwd0_ : fwd1_).get(); }
  const uint32_t* inv(int prime) const { return (prime == 0 ? inv0_ : inv1_).get(); }
  const std::vector<int>& offsets() const { return offsets_; }

 private:
  int log2_;
  std::vector<int> offsets_;
  DeviceBuffer<uint32_t> fwd0_, fwd1_, inv0_, inv1_;
};

}  // namespace tavik::test
