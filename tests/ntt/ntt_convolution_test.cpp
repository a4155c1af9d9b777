// Forward and inverse drivers against naive transforms and convolutions.
#include <gtest/gtest.h>

#include <string>

#include "cpu_device/control.h"
#include "tests/ntt/ntt_cap_guard.h"
#include "tests/ntt/ntt_test_support.h"

namespace {

using namespace tavik;
using namespace tavik::test;

// The CPU device is reset before and after each test, and teardown checks that no error is
// pending. cap_ restores whatever block cap a test set.
class NttConvolutionTest : public ::testing::Test {
 protected:
  void SetUp() override { cpu_device::reset_for_test(); }
  void TearDown() override {
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    cpu_device::reset_for_test();
  }
  NttCapGuard cap_;
};

std::string length_trace(int log2) { return "ntt_log2 " + std::to_string(log2); }

void expect_same(const ResiduePair& got, const ResiduePair& want) {
  for (int q = 0; q < 2; ++q) {
    ASSERT_EQ(got[q].size(), want[q].size());
    for (std::size_t i = 0; i < got[q].size(); ++i) {
      ASSERT_EQ(got[q][i], want[q][i]) << "prime " << q << " index " << i;
    }
  }
}

// Position rev(k) of the forward output is the Montgomery form of DFT_k.
TEST_F(NttConvolutionTest, ForwardIsTheTransformInBitReversedOrder) {
  SeededRng rng(101);
  for (int log2 = 1; log2 <= 12; ++log2) {
    SCOPED_TRACE(length_trace(log2));
    const DeviceNtt ntt(log2);
    const ResiduePair x = random_pair(rng, ntt.length());
    DeviceNtt::Pair a(ntt.length());
    ntt.upload_mont(a, x);
    ntt.forward(a);
    const ResiduePair got = DeviceNtt::download(a);
    for (int q = 0; q < 2; ++q) {
      const std::vector<uint32_t> dft = naive_dft(x[q], kPrimes[q]);
      for (uint32_t k = 0; k < ntt.length(); ++k) {
        // naive_dft gives plain values, so each one is converted to Montgomery form and found at
        // the log2-bit reversal of its index.
        ASSERT_EQ(got[q][bit_reverse(k, log2)], to_mont_reference(dft[k], kPrimes[q]))
            << "prime " << q << " k " << k;
      }
    }
  }
}

TEST_F(NttConvolutionTest, ProductAndSquareMatchNaiveConvolution) {
  SeededRng rng(202);
  for (int log2 = 1; log2 <= 12; ++log2) {
    SCOPED_TRACE(length_trace(log2));
    const DeviceNtt ntt(log2);
    const ResiduePair x = random_pair(rng, ntt.length());
    const ResiduePair y = random_pair(rng, ntt.length());
    // A null second operand makes convolve square, which must equal x convolved with itself.
    expect_same(ntt.convolve(x, &y), cyclic_convolution(x, y));
    expect_same(ntt.convolve(x, nullptr), cyclic_convolution(x, x));
  }
}

// Dense times sparse is cheap to compute directly at any length.
TEST_F(NttConvolutionTest, LongLengthsAgainstSparseOperands) {
  SeededRng rng(303);
  for (int log2 : {13, 14, 16, 17, 20, 21}) {
    SCOPED_TRACE(length_trace(log2));
    const DeviceNtt ntt(log2);
    const ResiduePair x = random_pair(rng, ntt.length());
    ResiduePair y = sparse_pair(rng, ntt.length(), 6);
    // p - 1 is -1 mod p, the largest residue. Every term past the last index wraps to the start in
    // the cyclic convolution.
    y[0].back() = kPrimes[0] - 1;  // wrap-around from the last position
    y[1].back() = kPrimes[1] - 1;
    expect_same(ntt.convolve(x, &y), cyclic_convolution(x, y));
    if (log2 == 21) expect_same(ntt.convolve(y, nullptr), cyclic_convolution(y, y));
  }
}

// The unit vector e_0 is the identity of the product.
TEST_F(NttConvolutionTest, ProductWithUnitVectorReturnsTheInput) {
  SeededRng rng(404);
  for (int log2 : {3, 11, 15, 18, 19}) {
    SCOPED_TRACE(length_trace(log2));
    const DeviceNtt ntt(log2);
    const ResiduePair x = random_pair(rng, ntt.length());
    ResiduePair unit{std::vector<uint32_t>(ntt.length(), 0),
                     std::vector<uint32_t>(ntt.length(), 0)};
    unit[0][0] = unit[1][0] = 1;
    expect_same(ntt.convolve(x, &unit), x);
  }
}

TEST_F(NttConvolutionTest, SquareEqualsMultiplyByTransformedCopy) {
  SeededRng rng(505);
  for (int log2 : {1, 5, 10, 11, 12, 16}) {
    SCOPED_TRACE(length_trace(log2));
    const DeviceNtt ntt(log2);
    const ResiduePair x = random_pair(rng, ntt.length());
    // The null path must match the two-operand path given x twice.
    expect_same(ntt.convolve(x, nullptr), ntt.convolve(x, &x));
  }
}

TEST_F(NttConvolutionTest, ResultsDoNotDependOnTheBlockCap) {
  SeededRng rng(606);
  for (int log2 : {4, 10, 11, 13, 17}) {
    SCOPED_TRACE(length_trace(log2));
    const DeviceNtt ntt(log2);
    const ResiduePair x = random_pair(rng, ntt.length());
    const ResiduePair y = random_pair(rng, ntt.length());
    // Reference results are taken at cap 64. Caps of 1, 2 and 4096 must then reproduce the forward
    // output, the product and the square bit for bit.
    cap_.set(64);
    DeviceNtt::Pair reference(ntt.length());
    ntt.upload_mont(reference, x);
    ntt.forward(reference);
    const ResiduePair forward = DeviceNtt::download(reference);
    const ResiduePair product = ntt.convolve(x, &y);
    const ResiduePair square = ntt.convolve(x, nullptr);
    for (int cap : {1, 2, 4096}) {
      SCOPED_TRACE("cap " + std::to_string(cap));
      cap_.set(cap);
      DeviceNtt::Pair a(ntt.length());
      ntt.upload_mont(a, x);
      ntt.forward(a);
      expect_same(DeviceNtt::download(a), forward);
      expect_same(ntt.convolve(x, &y), product);
      expect_same(ntt.convolve(x, nullptr), square);
    }
  }
}

}  // namespace
