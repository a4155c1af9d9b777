// The CUB stand-in: two-phase temporary storage, results against a
// sequential fold, and grouping that exposes a non-associative operator.
#include <gtest/gtest.h>
#include <cub/device/device_scan.cuh>

#include <cstdint>
#include <vector>

#include "cpu_device/control.h"
#include "cpu_device/launch.h"
#include "tests/cpu_device/device_buffer.h"
#include "tests/support/seeded_rng.h"

namespace {

using tavik::test::DeviceBuffer;

// 2x2 matrices modulo 2^32 under multiplication: associative, not commutative.
struct Matrix {
  // Fields are laid out row-major as a b / c d, which is the layout MatrixProduct assumes. The
  // defaulted == compares all four fields.
  uint32_t a, b, c, d;
  bool operator==(const Matrix&) const = default;
};

struct MatrixProduct {
  // Each entry wraps modulo 2^32 through unsigned overflow. Any grouping gives the same product,
  // but because the product does not commute, a scan that swaps operands gives a different result.
  Matrix operator()(const Matrix& x, const Matrix& y) const {
    return {x.a * y.a + x.b * y.c, x.a * y.b + x.b * y.d, x.c * y.a + x.d * y.c,
            x.c * y.b + x.d * y.d};
  }
};

// Not associative: (x - y) - z differs from x - (y - z).
struct Difference {
  // For example, (10 - 3) - 2 = 5 but 10 - (3 - 2) = 9, so any regrouping changes the result.
  int64_t operator()(int64_t x, int64_t y) const { return x - y; }
};

class ScansTest : public ::testing::Test {
 protected:
  void SetUp() override { cpu_device::reset_for_test(); }
  void TearDown() override { cpu_device::reset_for_test(); }
};

template <typename T, typename Run>
std::vector<T> run_scan(const std::vector<T>& input, Run run) {
  DeviceBuffer<T> in(input.size()), out(input.size());
  in.upload(input);
  size_t bytes = 0;
  EXPECT_EQ(run(nullptr, bytes, in.get(), out.get()), cudaSuccess);
  EXPECT_GT(bytes, 0u);
  void* temp = nullptr;
  EXPECT_EQ(cudaMalloc(&temp, bytes), cudaSuccess);
  EXPECT_EQ(run(temp, bytes, in.get(), out.get()), cudaSuccess);
  std::vector<T> result = out.download();
  cudaFree(temp);
  return result;
}

TEST_F(ScansTest, InclusiveScanOfAssociativeNonCommutativeOperatorMatchesSequentialFold) {
  // A fixed seed makes the inputs repeatable. Sizes run from a single item up to 100000.
  tavik::test::SeededRng rng(20261216);
  for (int items : {1, 2, 3, 96, 257, 4096, 100000}) {
    SCOPED_TRACE(items);
    std::vector<Matrix> input(items);
    for (Matrix& m : input) {
      m = {static_cast<uint32_t>(rng.next()), static_cast<uint32_t>(rng.next()),
           static_cast<uint32_t>(rng.next()), static_cast<uint32_t>(rng.next())};
    }
    const auto got = run_scan(input, [&](void* t, size_t& b, Matrix* in, Matrix* out) {
      return cub::DeviceScan::InclusiveScan(t, b, in, out, MatrixProduct{}, items,
                                            cudaStreamPerThread);
    });
    // The fold starts from input[0], so no identity matrix is needed; every size in the list has
    // at least one item. It multiplies strictly left to right, so got[i] must equal
    // input[0]*...*input[i] in that order.
    Matrix running = input[0];
    for (int i = 0; i < items; ++i) {
      if (i > 0) running = MatrixProduct{}(running, input[i]);
      ASSERT_EQ(got[i], running) << i;
    }
  }
}

// Exclusive result i is init times input[0] through input[i-1]. So got[0] is init itself, and the
// last input never enters any result.
TEST_F(ScansTest, ExclusiveScanStartsFromTheInitialValue) {
  const std::vector<Matrix> input = {
      {1, 1, 0, 1}, {2, 0, 0, 1}, {1, 0, 3, 1}, {0, 1, 1, 0}, {1, 2, 3, 4}};
  const Matrix init = {5, 0, 0, 7};
  const auto got = run_scan(input, [&](void* t, size_t& b, Matrix* in, Matrix* out) {
    return cub::DeviceScan::ExclusiveScan(t, b, in, out, MatrixProduct{}, init, 5,
                                          cudaStreamPerThread);
  });
  Matrix running = init;
  for (size_t i = 0; i < input.size(); ++i) {
    EXPECT_EQ(got[i], running) << i;
    running = MatrixProduct{}(running, input[i]);
  }
}

TEST_F(ScansTest, ExclusiveSumOfUnsigned64) {
  std::vector<uint64_t> input(5000);
  // The sum of i*i + 7 over 5000 items is about 4.2e10, above 2^32, so a prefix truncated to 32
  // bits would not match the 64-bit expected sum.
  for (size_t i = 0; i < input.size(); ++i) input[i] = i * i + 7;
  const auto got = run_scan(input, [&](void* t, size_t& b, uint64_t* in, uint64_t* out) {
    return cub::DeviceScan::ExclusiveSum(t, b, in, out, 5000, cudaStreamPerThread);
  });
  uint64_t sum = 0;
  for (size_t i = 0; i < input.size(); ++i) {
    ASSERT_EQ(got[i], sum) << i;
    sum += input[i];
  }
}

// The reference is a strict left-to-right fold: input[0] - input[1] - ... - input[i]. The test
// passes only if some prefix differs from that fold, which shows that for 8, 96 and 1000 items the
// scan groups operands in some other way.
TEST_F(ScansTest, NonAssociativeOperatorGivesAWrongAnswer) {
  for (int items : {8, 96, 1000}) {
    std::vector<int64_t> input(items);
    for (int i = 0; i < items; ++i) input[i] = i * 7 + 3;
    const auto got = run_scan(input, [&](void* t, size_t& b, int64_t* in, int64_t* out) {
      return cub::DeviceScan::InclusiveScan(t, b, in, out, Difference{}, items,
                                            cudaStreamPerThread);
    });
    int64_t running = input[0];
    bool all_equal = true;
    for (int i = 1; i < items; ++i) {
      running -= input[i];
      all_equal = all_equal && got[i] == running;
    }
    EXPECT_FALSE(all_equal) << items << " items: a sequential fold would hide the fault";
  }
}

// A buffer one byte smaller than the queried size is refused with cudaErrorInvalidValue, and the
// runtime's last error stays at success. Host storage of the full size fails as an illegal address
// instead, and the TearDown reset clears the state that error leaves.
TEST_F(ScansTest, TooSmallOrForeignTemporaryStorageIsRefused) {
  DeviceBuffer<uint64_t> in(1000), out(1000);
  size_t bytes = 0;
  ASSERT_EQ(cub::DeviceScan::ExclusiveSum(nullptr, bytes, in.get(), out.get(), 1000), cudaSuccess);
  // Writing bytes - 1 assumes the size query returned more than zero, which run_scan also expects.
  DeviceBuffer<unsigned char> small(bytes - 1);
  size_t small_bytes = bytes - 1;
  EXPECT_EQ(cub::DeviceScan::ExclusiveSum(small.get(), small_bytes, in.get(), out.get(), 1000),
            cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the library's refusal is no runtime error";
  std::vector<unsigned char> host(bytes);
  EXPECT_EQ(cub::DeviceScan::ExclusiveSum(host.data(), bytes, in.get(), out.get(), 1000),
            cudaErrorIllegalAddress)
      << "host memory as temporary storage is an access the device cannot make";
}

TEST_F(ScansTest, AScanReportsAnEarlierFailedLaunch) {
  DeviceBuffer<uint64_t> in(10), out(10);
  size_t bytes = 0;
  ASSERT_EQ(cub::DeviceScan::ExclusiveSum(nullptr, bytes, in.get(), out.get(), 10), cudaSuccess);
  DeviceBuffer<unsigned char> temp(bytes);
  cpu_device::inject_fault("cudaLaunchKernel", 1, cudaErrorInvalidConfiguration);
  // With the first cudaLaunchKernel faulted, this empty launch records
  // cudaErrorInvalidConfiguration. The following scan on the same stream returns that error.
  cpu_device::detail::submit_launch("failing_kernel", dim3(1), dim3(1), cudaStreamPerThread, {},
                                    [] {});
  EXPECT_EQ(cub::DeviceScan::ExclusiveSum(temp.get(), bytes, in.get(), out.get(), 10,
                                          cudaStreamPerThread),
            cudaErrorInvalidConfiguration);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration) << "peeked, not cleared";
}

// Each scan call, including the size query, calls cudaGetDevice exactly once. If that call fails,
// the scan returns its error.
TEST_F(ScansTest, EveryCallReadsTheCurrentDevice) {
  DeviceBuffer<uint64_t> in(10), out(10);
  size_t bytes = 0;
  const uint64_t before = cpu_device::call_count("cudaGetDevice");
  ASSERT_EQ(cub::DeviceScan::ExclusiveSum(nullptr, bytes, in.get(), out.get(), 10), cudaSuccess);
  EXPECT_EQ(cpu_device::call_count("cudaGetDevice"), before + 1);
  cpu_device::inject_fault("cudaGetDevice", 1, cudaErrorInitializationError);
  EXPECT_EQ(cub::DeviceScan::ExclusiveSum(nullptr, bytes, in.get(), out.get(), 10),
            cudaErrorInitializationError);
}

TEST_F(ScansTest, ScanIsCapturedAndReplayed) {
  std::vector<uint64_t> input = {1, 2, 3, 4, 5, 6, 7, 8};
  DeviceBuffer<uint64_t> in(8), out(8);
  in.upload(input);
  size_t bytes = 0;
  ASSERT_EQ(cub::DeviceScan::ExclusiveSum(nullptr, bytes, in.get(), out.get(), 8), cudaSuccess);
  DeviceBuffer<unsigned char> temp(bytes);
  // The scan is recorded during capture. out is read only after the instantiated graph is
  // launched, and the exclusive sums of 1 to 8 are 0, 1, 3, 6, 10, 15, 21, 28.
  ASSERT_EQ(cudaStreamBeginCapture(cudaStreamPerThread, cudaStreamCaptureModeThreadLocal),
            cudaSuccess);
  ASSERT_EQ(
      cub::DeviceScan::ExclusiveSum(temp.get(), bytes, in.get(), out.get(), 8, cudaStreamPerThread),
      cudaSuccess);
  cudaGraph_t graph = nullptr;
  ASSERT_EQ(cudaStreamEndCapture(cudaStreamPerThread, &graph), cudaSuccess);
  cudaGraphExec_t exec = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
  ASSERT_EQ(cudaGraphLaunch(exec, cudaStreamPerThread), cudaSuccess);
  EXPECT_EQ(out.download(), (std::vector<uint64_t>{0, 1, 3, 6, 10, 15, 21, 28}));
  cudaGraphExecDestroy(exec);
  cudaGraphDestroy(graph);
}

}  // namespace
