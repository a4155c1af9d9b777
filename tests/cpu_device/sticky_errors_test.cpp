// Sticky errors: after an error that the runtime documents as spoiling the
// context, injected or detected, every later call returns it.
#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <cub/device/device_scan.cuh>

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "app/kernel_launch.h"
#include "cpu_device/control.h"
#include "tests/cpu_device/device_buffer.h"

namespace {

using tavik::test::DeviceBuffer;

// kCount sets both the buffer length and the block size of add_one_kernel, giving one thread per
// element.
constexpr int kCount = 32;
constexpr uint32_t kValue = 5;

// If this kernel ran, every element would go from 5 to 6, which the final download in the helper
// would catch.
__global__ void add_one_kernel(uint32_t* data) { data[threadIdx.x] += 1; }

__global__ void skipped_barrier_kernel() {
  // Only thread 1 reaches the barrier, and the device reports this as cudaErrorLaunchFailure, as
  // the detected-fault cases below expect.
  if (threadIdx.x == 1) __syncthreads();
}

class StickyErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cpu_device::reset_for_test();
    // data_ is refilled with kValue before each test, and the helper compares the buffer against
    // that value at the end.
    data_.upload(std::vector<uint32_t>(kCount, kValue));
  }
  void TearDown() override { cpu_device::reset_for_test(); }

  // Calls of every kind, in this thread and another, return `status`, and
  // none of them runs: the buffer keeps its values.
  void expect_every_later_call_fails_with(cudaError_t status) {
    // The helper ends by clearing the sticky error, so the caller's loop can inject the next
    // status on a working device, and the final download then has to succeed.
    std::vector<uint32_t> host(kCount);
    const std::size_t bytes = kCount * sizeof(uint32_t);
    void* p = nullptr;
    EXPECT_EQ(cudaMalloc(&p, 16), status);
    EXPECT_EQ(cudaMemcpy(host.data(), data_.get(), bytes, cudaMemcpyDeviceToHost), status);
    EXPECT_EQ(cudaMemsetAsync(data_.get(), 0, bytes, cudaStreamPerThread), status);
    EXPECT_EQ(cudaStreamSynchronize(cudaStreamPerThread), status);
    cudaEvent_t event = nullptr;
    EXPECT_EQ(cudaEventCreate(&event), status);
    std::size_t temp_bytes = 0;
    EXPECT_EQ(cub::DeviceScan::ExclusiveSum(nullptr, temp_bytes, data_.get(), data_.get(), kCount),
              status);
    TAVIK_LAUNCH(add_one_kernel, dim3(1), dim3(kCount), cudaStreamPerThread, data_.get());
    EXPECT_EQ(cudaPeekAtLastError(), status);
    EXPECT_EQ(cudaGetLastError(), status);
    EXPECT_EQ(cudaGetLastError(), status) << "reading a sticky error does not clear it";
    // Freeing data_ also fails, so the buffer stays allocated and the download after the clear can
    // still read it.
    EXPECT_EQ(cudaFree(data_.get()), status);
    // The lambda captures p by reference, and join() waits for the thread before p leaves scope.
    // This shows the error is seen outside the thread that caused it.
    std::thread([&] {
      EXPECT_EQ(cudaGetLastError(), status) << "in another thread";
      EXPECT_EQ(cudaMalloc(&p, 16), status) << "in another thread";
    }).join();
    // The clear has to come before the download, since the download would otherwise fail with the
    // same error.
    cpu_device::clear_sticky_error();
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "cleared";
    EXPECT_EQ(data_.download(), std::vector<uint32_t>(kCount, kValue));
  }

  DeviceBuffer<uint32_t> data_{kCount};
};

TEST_F(StickyErrorsTest, InjectedErrorsAreStickyExactlyWhenTheRuntimeSaysSo) {
  // Each pass injects the fault at call 1 after earlier copies and expects the very next copy to
  // fail, so the fault count starts when the fault is injected. The helper clears each status
  // before the next one is injected.
  const cudaError_t sticky[] = {
      cudaErrorContained,          cudaErrorIllegalAddress,
      cudaErrorLaunchTimeout,      cudaErrorAssert,
      cudaErrorHardwareStackError, cudaErrorIllegalInstruction,
      cudaErrorMisalignedAddress,  cudaErrorInvalidAddressSpace,
      cudaErrorInvalidPc,          cudaErrorLaunchFailure,
      cudaErrorTensorMemoryLeak,   cudaErrorMpsClientTerminated,
      cudaErrorExternalDevice,
  };
  // 701 sits among the sticky codes but only refuses the one launch.
  const cudaError_t not_sticky[] = {cudaErrorInvalidValue, cudaErrorMemoryAllocation,
                                    cudaErrorInvalidConfiguration, cudaErrorNotReady,
                                    cudaErrorLaunchOutOfResources};
  std::vector<uint32_t> host(kCount);
  const std::size_t bytes = kCount * sizeof(uint32_t);
  for (cudaError_t status : sticky) {
    SCOPED_TRACE(cudaGetErrorName(status));
    cpu_device::inject_fault("cudaMemcpy", 1, status);
    EXPECT_EQ(cudaMemcpy(host.data(), data_.get(), bytes, cudaMemcpyDeviceToHost), status);
    expect_every_later_call_fails_with(status);
  }
  // A non-sticky error is reported once, and cudaGetLastError clears it. The next copy succeeds
  // and the last error is back to success.
  for (cudaError_t status : not_sticky) {
    SCOPED_TRACE(cudaGetErrorName(status));
    cpu_device::inject_fault("cudaMemcpy", 1, status);
    EXPECT_EQ(cudaMemcpy(host.data(), data_.get(), bytes, cudaMemcpyDeviceToHost), status);
    EXPECT_EQ(cudaGetLastError(), status);
    EXPECT_EQ(cudaMemcpy(host.data(), data_.get(), bytes, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  }
}

TEST_F(StickyErrorsTest, DetectedFaultsAreSticky) {
  // Here the faults come from running work rather than from injection. data_ is refilled so each
  // case starts from kValue everywhere.
  std::vector<uint32_t> host(kCount);
  struct Case {
    const char* fault;
    cudaError_t status;
    std::function<void()> cause;
  } cases[] = {
      {"a barrier only thread 1 reaches", cudaErrorLaunchFailure,
       [&] { TAVIK_LAUNCH(skipped_barrier_kernel, dim3(1), dim3(kCount), cudaStreamPerThread); }},
      {"a kernel given a host pointer", cudaErrorIllegalAddress,
       [&] {
         TAVIK_LAUNCH(add_one_kernel, dim3(1), dim3(kCount), cudaStreamPerThread, host.data());
       }},
      {"a scan given host temporary storage", cudaErrorIllegalAddress,
       [&] {
         std::size_t bytes = 0;
         // The size query succeeds because no error is set yet. Only the second call, given host
         // memory, faults.
         cub::DeviceScan::ExclusiveSum(nullptr, bytes, data_.get(), data_.get(), kCount);
         std::vector<unsigned char> temp(bytes);
         cub::DeviceScan::ExclusiveSum(temp.data(), bytes, data_.get(), data_.get(), kCount);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    data_.upload(std::vector<uint32_t>(kCount, kValue));
    c.cause();
    expect_every_later_call_fails_with(c.status);
  }
}

}  // namespace
