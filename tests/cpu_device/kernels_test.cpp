// Kernels on the CPU device: geometry, built-in variables, barriers with
// shared memory, configuration checks and pointer checks.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "app/kernel_launch.h"
#include "cpu_device/control.h"
#include "tests/cpu_device/device_buffer.h"

namespace {

using tavik::test::DeviceBuffer;

// The start index flattens both grid dimensions: each row of blocks along y covers gridDim.x *
// blockDim.x items. The stride is the total thread count, so each index is visited once. For grid
// (2,3) and block 4, thread 1 of block (1,2) starts at 1*4 + 1 + 2*8 = 21 and steps by 24. `+=`
// makes a repeated visit show as a wrong value.
__global__ void grid_stride_fill_kernel(uint32_t* out, int items) {
  const int stride = gridDim.x * blockDim.x * gridDim.y;
  for (int i = blockIdx.x * blockDim.x + threadIdx.x + blockIdx.y * (gridDim.x * blockDim.x);
       i < items; i += stride) {
    out[i] += static_cast<uint32_t>(i) * 3 + 1;
  }
}

// Reverses each block-sized slice through shared memory; wrong without a
// working barrier, since every thread reads what another thread wrote.
__global__ void reverse_through_shared_kernel(const uint32_t* in, uint32_t* out) {
  // Sized for the largest allowed block of 1024 threads.
  __shared__ uint32_t slice[1024];
  const unsigned base = blockIdx.x * blockDim.x;
  slice[threadIdx.x] = in[base + threadIdx.x];
  // Every thread's store must land before any thread reads its mirrored slot.
  __syncthreads();
  const uint32_t mine = slice[blockDim.x - 1 - threadIdx.x];
  // Without this barrier, a fast thread could overwrite slice before a slower thread had read its
  // mirrored value.
  __syncthreads();
  // A second phase over the same memory: rotate by one.
  slice[threadIdx.x] = mine;
  __syncthreads();
  // Thread t takes the value thread t + 1 read. That is in[block - 2 - t] for most threads, and
  // thread block - 1 wraps to thread 0's value, in[block - 1].
  out[base + threadIdx.x] = slice[(threadIdx.x + 1) % blockDim.x];
}

__global__ void write_one_past_kernel(uint32_t* out, int count) {
  // Only thread 0 writes, and the element it writes is the one just past the end.
  if (threadIdx.x == 0) out[count] = 7;
}

// Divergent barriers, one kernel for each shape; blocks of 64 threads.
__global__ void barrier_skipped_by_thread_zero_kernel(uint32_t* out) {
  if (threadIdx.x == 1) __syncthreads();
  out[blockIdx.x * blockDim.x + threadIdx.x] = 1;
}

__global__ void early_return_before_barrier_kernel(uint32_t* out) {
  if (threadIdx.x >= 32) return;
  __syncthreads();
  out[blockIdx.x * blockDim.x + threadIdx.x] = 1;
}

__global__ void uneven_barrier_count_kernel(uint32_t* out) {
  // threadIdx.x % 2 is 0 or 1, so even threads run one iteration and odd threads two.
  for (unsigned i = 0; i <= threadIdx.x % 2; ++i) __syncthreads();
  out[blockIdx.x * blockDim.x + threadIdx.x] = 1;
}

__global__ void different_barriers_kernel(uint32_t* out) {
  if (threadIdx.x < 32) {
    __syncthreads();
  } else {
    __syncthreads();
  }
  out[blockIdx.x * blockDim.x + threadIdx.x] = 1;
}

__global__ void one_block_diverges_kernel(uint32_t* out) {
  // Only one block of the three diverges, yet the whole launch must fail.
  if (blockIdx.x == 2 && threadIdx.x == 5) return;
  __syncthreads();
  out[blockIdx.x * blockDim.x + threadIdx.x] = 1;
}

class KernelsTest : public ::testing::Test {
 protected:
  void SetUp() override { cpu_device::reset_for_test(); }
  void TearDown() override { cpu_device::reset_for_test(); }
};

TEST_F(KernelsTest, GridStrideCoversEveryItemOnceForAnyGrid) {
  struct Case {
    dim3 grid, block;
    int items;
    const char* reason;
  } cases[] = {
      {{1, 1}, {256}, 1, "one item, 255 idle threads"},
      {{1, 8}, {256}, 4096, "grid.y carries the blocks"},
      {{1, 3}, {256}, 5000, "fewer threads than items: the loop strides"},
      {{2, 3}, {4}, 1000, "grid.x > 1 and a tiny block"},
      {{1, 65535}, {1}, 70000, "largest grid.y"},
  };
  // Every buffer starts at zero and every element must end at exactly 3i + 1. A skipped or
  // repeated index breaks that. With grid (1,3) and block 256 there are 768 threads for 5000
  // items, so each thread loops up to 7 times. With grid.y at 65535 the first 4465 threads take a
  // second item.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    DeviceBuffer<uint32_t> out(c.items);
    out.upload(std::vector<uint32_t>(c.items, 0));
    TAVIK_LAUNCH(grid_stride_fill_kernel, c.grid, c.block, cudaStreamPerThread, out.get(), c.items);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<uint32_t> got = out.download();
    // ASSERT stops at the first wrong element instead of reporting thousands.
    for (int i = 0; i < c.items; ++i) ASSERT_EQ(got[i], static_cast<uint32_t>(i) * 3 + 1) << i;
  }
}

TEST_F(KernelsTest, BarrierWithSharedMemoryAtSeveralBlockSizes) {
  for (unsigned block : {64u, 128u, 256u, 1024u}) {
    SCOPED_TRACE(block);
    const unsigned blocks = 7;
    std::vector<uint32_t> host(block * blocks);
    // Distinct values counting up from 1000, so any misplaced element shows.
    std::iota(host.begin(), host.end(), 1000u);
    DeviceBuffer<uint32_t> in(host.size()), out(host.size());
    in.upload(host);
    TAVIK_LAUNCH(reverse_through_shared_kernel, dim3(blocks), dim3(block), cudaStreamPerThread,
                 static_cast<const uint32_t*>(in.get()), out.get());
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<uint32_t> got = out.download();
    for (unsigned b = 0; b < blocks; ++b) {
      for (unsigned t = 0; t < block; ++t) {
        // The source index mirrors the kernel's reverse-then-rotate. With block 64, t = 0 reads
        // source 62 and t = 63 reads source 63.
        const unsigned source = block - 1 - (t + 1) % block;
        ASSERT_EQ(got[b * block + t], host[b * block + source]) << b << " " << t;
      }
    }
  }
}

// On a GPU each of these hangs or lets threads past a barrier early.
TEST_F(KernelsTest, DivergentBarriersFailTheLaunch) {
  struct Case {
    void (*kernel)(uint32_t*);
    const char* shape;
  } cases[] = {
      {barrier_skipped_by_thread_zero_kernel, "thread 0 ends without the barrier thread 1 reaches"},
      {early_return_before_barrier_kernel, "half the block returns before the barrier"},
      {uneven_barrier_count_kernel, "odd threads pass the barrier twice, even ones once"},
      {different_barriers_kernel, "the two halves wait at different barriers"},
      {one_block_diverges_kernel, "one thread of the third block leaves early"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    DeviceBuffer<uint32_t> out(3 * 64);
    // Three blocks of 64 threads, the block size the barrier kernels are written for.
    TAVIK_LAUNCH(c.kernel, dim3(3), dim3(64), cudaStreamPerThread, out.get());
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    // Clears the launch failure so the next case's launch is not refused for it.
    cpu_device::clear_sticky_error();
  }
}

TEST_F(KernelsTest, InvalidConfigurationsFailAsTheRuntimeDoes) {
  DeviceBuffer<uint32_t> out(16);
  struct Case {
    dim3 grid, block;
    const char* reason;
  } cases[] = {
      {{0}, {256}, "zero grid"},
      {{1}, {0}, "zero block"},
      {{1}, {1025}, "more than 1024 threads"},
      {{1}, {64, 32}, "2048 threads over two dimensions"},
      {{1, 65536}, {1}, "grid.y above 65535"},
  };
  // Tracing is on so the final check can show that refused launches leave no trace entry.
  cpu_device::set_launch_trace(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    TAVIK_LAUNCH(grid_stride_fill_kernel, c.grid, c.block, cudaStreamPerThread, out.get(), 16);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    // A configuration error is cleared by reading it, unlike the illegal-address and launch
    // failures elsewhere in this file.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "reading the error clears it";
  }
  EXPECT_TRUE(cpu_device::launch_trace().empty()) << "refused launches are not traced";
}

TEST_F(KernelsTest, LaunchWithHostPointerIsAnIllegalAddressAndSticky) {
  std::vector<uint32_t> host(16);
  TAVIK_LAUNCH(grid_stride_fill_kernel, dim3(1), dim3(16), cudaStreamPerThread, host.data(), 16);
  EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
  void* p = nullptr;
  // After an illegal address, even an unrelated allocation fails with the same error.
  EXPECT_EQ(cudaMalloc(&p, 16), cudaErrorIllegalAddress) << "the context stays spoiled";
  // The host pointer is caught before any thread runs, so host memory is untouched.
  EXPECT_EQ(host[0], 0u) << "the kernel must not have run";
}

TEST_F(KernelsTest, WritePastTheEndOfABufferFailsTheLaunch) {
  for (int count : {10, 64, 256}) {  // inside the alignment padding, and right at its end
    SCOPED_TRACE(count);
    // Reset each round, because the previous round's illegal address is sticky and would spoil
    // this round's allocation.
    cpu_device::reset_for_test();
    DeviceBuffer<uint32_t> out(count);
    TAVIK_LAUNCH(write_one_past_kernel, dim3(1), dim3(32), cudaStreamPerThread, out.get(), count);
    EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
  }
  cpu_device::reset_for_test();
}

TEST_F(KernelsTest, TraceRecordsNameAndGeometry) {
  DeviceBuffer<uint32_t> out(100);
  cpu_device::set_launch_trace(true);
  // The launch passes grid (1,3) and block 32; the trace must record these values as given, along
  // with the kernel's identifier as its name.
  TAVIK_LAUNCH(grid_stride_fill_kernel, dim3(1, 3), dim3(32), cudaStreamPerThread, out.get(), 100);
  const auto trace = cpu_device::launch_trace();
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0].kernel, "grid_stride_fill_kernel");
  EXPECT_EQ(trace[0].grid.y, 3u);
  EXPECT_EQ(trace[0].block.x, 32u);
}

}  // namespace
