// Device memory: poison, bounds and kind checks, capacity, leaks, faults and
// the absent device.
#include <cuda_runtime_api.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "cpu_device/control.h"

namespace {

// Each test starts and ends with a device reset, so facts, injected faults and counters set by one
// test do not reach the next. The reset in TearDown also runs when an ASSERT ends the test body
// early.
class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { cpu_device::reset_for_test(); }
  void TearDown() override { cpu_device::reset_for_test(); }
};

// A fresh buffer reads back as 0xA5 in every byte rather than zero, so reading memory that was
// never written gives a nonzero pattern instead of a plausible zero.
TEST_F(MemoryTest, FreshAllocationsArePoisonedNotZeroed) {
  void* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, 4096), cudaSuccess);
  std::vector<unsigned char> host(4096);
  ASSERT_EQ(cudaMemcpy(host.data(), p, 4096, cudaMemcpyDeviceToHost), cudaSuccess);
  for (unsigned char byte : host) ASSERT_EQ(byte, 0xA5);
  EXPECT_EQ(cudaFree(p), cudaSuccess);
}

// Every case uses the same 64-byte allocation, and bounds are measured from the buffer's start to
// its end. For example, offset 60 plus 8 bytes reaches byte 68, past 64, so the copy is refused
// even though its start pointer lies inside the buffer.
TEST_F(MemoryTest, CopiesAreCheckedAgainstBoundsAndKind) {
  void* device = nullptr;
  ASSERT_EQ(cudaMalloc(&device, 64), cudaSuccess);
  std::vector<unsigned char> host(128);
  char* d = static_cast<char*>(device);
  struct Case {
    void* dst;
    const void* src;
    size_t bytes;
    cudaMemcpyKind kind;
    cudaError_t expected;
    const char* reason;
  } cases[] = {
      {d, host.data(), 64, cudaMemcpyHostToDevice, cudaSuccess, "exactly the allocation"},
      {d + 8, host.data(), 56, cudaMemcpyHostToDevice, cudaSuccess, "inside, to the end"},
      {d, host.data(), 65, cudaMemcpyHostToDevice, cudaErrorInvalidValue, "one byte too many"},
      {d + 60, host.data(), 8, cudaMemcpyHostToDevice, cudaErrorInvalidValue, "runs off the end"},
      {host.data(), d, 64, cudaMemcpyHostToDevice, cudaErrorInvalidValue, "kind says H2D, is D2H"},
      {host.data(), d, 64, cudaMemcpyDeviceToHost, cudaSuccess, "device to host"},
      {d, host.data(), 16, cudaMemcpyDeviceToDevice, cudaErrorInvalidValue, "host source for D2D"},
      // 5: no kind, yet a value of the enumeration (its values span 0..7), so
      // the cast itself is defined.
      {d, host.data(), 16, static_cast<cudaMemcpyKind>(5), cudaErrorInvalidMemcpyDirection,
       "no such kind"},
      {d, host.data(), 16, cudaMemcpyDefault, cudaSuccess, "kind inferred"},
  };
  // EXPECT does not stop the loop, so all nine cases run even after one fails, and each refused
  // copy also sets the last error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(cudaMemcpy(c.dst, c.src, c.bytes, c.kind), c.expected);
  }
  // Reads and discards the last error that the refused copies left, so it does not carry into
  // later calls; the returned value is not checked.
  cudaGetLastError();
  cudaFree(device);
}

// A stack address was never allocated, so freeing it is refused and recorded as the last error.
// Freeing null is accepted, as in the CUDA runtime.
TEST_F(MemoryTest, FreeOfAnUnknownPointerFails) {
  int local = 0;
  EXPECT_EQ(cudaFree(&local), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
}

// Capacity is cut to 1 MiB. live_before counts what the device already holds after reset, so free
// bytes equal 1048576 - 614400 - live_before. A second 600 KiB request needs 614400 bytes but at
// most 434176 remain, so it fails and b stays null.
TEST_F(MemoryTest, CapacityBoundsAllocationAndFreeMemory) {
  cpu_device::DeviceFacts facts = cpu_device::device_facts();
  facts.memory_capacity = 1 << 20;
  cpu_device::set_device_facts(facts);
  const size_t live_before = cpu_device::live_buffer_bytes();
  void* a = nullptr;
  ASSERT_EQ(cudaMalloc(&a, 600 << 10), cudaSuccess);
  size_t free_bytes = 0, total = 0;
  ASSERT_EQ(cudaMemGetInfo(&free_bytes, &total), cudaSuccess);
  EXPECT_EQ(total, size_t{1} << 20);
  EXPECT_EQ(free_bytes, (size_t{1} << 20) - (600 << 10) - live_before);
  void* b = nullptr;
  EXPECT_EQ(cudaMalloc(&b, 600 << 10), cudaErrorMemoryAllocation);
  EXPECT_EQ(b, nullptr);
  // The allocation failure is still the last error, and its text is compared exactly.
  EXPECT_STREQ(cudaGetErrorString(cudaGetLastError()), "out of memory");
  cudaFree(a);
}

// Counts are measured against `before`, so buffers that already exist after reset do not matter.
// Freeing the middle buffer first shows that each buffer is tracked on its own, not just the
// newest one.
TEST_F(MemoryTest, LiveBuffersAreCounted) {
  const size_t before = cpu_device::live_buffer_count();
  void* p[3] = {};
  for (void*& q : p) ASSERT_EQ(cudaMalloc(&q, 100), cudaSuccess);
  EXPECT_EQ(cpu_device::live_buffer_count(), before + 3);
  cudaFree(p[1]);
  EXPECT_EQ(cpu_device::live_buffer_count(), before + 2);
  cudaFree(p[0]);
  cudaFree(p[2]);
  EXPECT_EQ(cpu_device::live_buffer_count(), before);
}

// Faults are counted per function name, starting at 1: only the third cudaMalloc fails, and the
// fourth succeeds again. p[2] stays null and freeing it succeeds, yet the last error is still the
// injected failure, because the successful calls do not overwrite it.
TEST_F(MemoryTest, InjectedFaultFailsExactlyTheNthCall) {
  cpu_device::inject_fault("cudaMalloc", 3, cudaErrorMemoryAllocation);
  void* p[4] = {};
  EXPECT_EQ(cudaMalloc(&p[0], 8), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&p[1], 8), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&p[2], 8), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaMalloc(&p[3], 8), cudaSuccess);
  for (void* q : p) cudaFree(q);
  EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
}

// With present set to false, device calls return cudaErrorNoDevice. cudaDriverGetVersion still
// succeeds and reports version 0.
TEST_F(MemoryTest, AbsentDeviceFailsEveryDeviceCall) {
  cpu_device::DeviceFacts facts = cpu_device::device_facts();
  facts.present = false;
  cpu_device::set_device_facts(facts);
  void* p = nullptr;
  EXPECT_EQ(cudaMalloc(&p, 8), cudaErrorNoDevice);
  int device = -1;
  EXPECT_EQ(cudaGetDevice(&device), cudaErrorNoDevice);
  int version = -1;
  EXPECT_EQ(cudaDriverGetVersion(&version), cudaSuccess);
  EXPECT_EQ(version, 0);
  EXPECT_STREQ(cudaGetErrorString(cudaErrorNoDevice), "no CUDA-capable device is detected");
}

// The reported properties are copied from the facts, and all 16 uuid bytes are compared directly
// against them. Device index 1 is refused with cudaErrorInvalidDevice.
TEST_F(MemoryTest, DevicePropertiesComeFromTheFacts) {
  cpu_device::DeviceFacts facts = cpu_device::device_facts();
  facts.major = 12;
  facts.minor = 0;
  facts.multiprocessor_count = 170;
  cpu_device::set_device_facts(facts);
  cudaDeviceProp properties;
  ASSERT_EQ(cudaGetDeviceProperties(&properties, 0), cudaSuccess);
  EXPECT_EQ(properties.major, 12);
  EXPECT_EQ(properties.minor, 0);
  EXPECT_EQ(properties.multiProcessorCount, 170);
  EXPECT_EQ(std::memcmp(properties.uuid.bytes, facts.uuid, 16), 0);
  EXPECT_EQ(cudaGetDeviceProperties(&properties, 1), cudaErrorInvalidDevice);
}

}  // namespace
