// Stream capture, replay, and the calls a capturing stream refuses.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/kernel_launch.h"
#include "cpu_device/control.h"
#include "tests/cpu_device/device_buffer.h"

namespace {

using tavik::test::DeviceBuffer;

// Each thread updates one element to x * factor + addend. Threads at or past `count` do nothing,
// so grids larger than the data are harmless.
__global__ void multiply_add_kernel(uint32_t* data, int count, uint32_t factor, uint32_t addend) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < count) data[i] = data[i] * factor + addend;
}

class GraphsTest : public ::testing::Test {
 protected:
  // The device is reset before and after each test, so the live counts checked below reflect only
  // this test.
  void SetUp() override { cpu_device::reset_for_test(); }
  void TearDown() override { cpu_device::reset_for_test(); }

  static void begin() {
    ASSERT_EQ(cudaStreamBeginCapture(cudaStreamPerThread, cudaStreamCaptureModeThreadLocal),
              cudaSuccess);
  }
};

TEST_F(GraphsTest, CapturedWorkRunsOnlyWhenReplayedWithArgumentsCopiedAtCapture) {
  DeviceBuffer<uint32_t> data(300);
  data.upload(std::vector<uint32_t>(300, 1));
  begin();
  uint32_t factor = 3;
  TAVIK_LAUNCH(multiply_add_kernel, dim3(2), dim3(256), cudaStreamPerThread, data.get(), 300,
               factor, 1u);
  factor = 1000;  // the capture holds its own copy
  TAVIK_LAUNCH(multiply_add_kernel, dim3(2), dim3(256), cudaStreamPerThread, data.get(), 300, 2u,
               0u);
  cudaGraph_t graph = nullptr;
  ASSERT_EQ(cudaStreamEndCapture(cudaStreamPerThread, &graph), cudaSuccess);
  // During capture the launches are only recorded, so the data still holds 1.
  EXPECT_EQ(data.download()[0], 1u) << "capture must not execute";

  cudaGraphExec_t exec = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
  // Each replay applies both launches in order: 1 → 4 → 8, then 8 → 25 → 50, then 50 → 151 → 302.
  // The factor of 3, not 1000, shows the first launch's argument was copied when it was captured.
  for (uint32_t expected : {8u, 50u, 302u}) {  // x -> (3x + 1) * 2
    ASSERT_EQ(cudaGraphLaunch(exec, cudaStreamPerThread), cudaSuccess);
    const std::vector<uint32_t> got = data.download();
    EXPECT_EQ(got[0], expected);
    EXPECT_EQ(got[299], expected);
  }
  // The graph and its executable each count as live until destroyed, and each destroy drops its
  // count to zero.
  EXPECT_EQ(cpu_device::live_graph_count(), 1u);
  EXPECT_EQ(cpu_device::live_graph_exec_count(), 1u);
  EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
  EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
  EXPECT_EQ(cpu_device::live_graph_count(), 0u);
  EXPECT_EQ(cpu_device::live_graph_exec_count(), 0u);
}

TEST_F(GraphsTest, AsyncCopyAndMemsetAreCaptured) {
  DeviceBuffer<uint32_t> data(8);
  std::vector<uint32_t> host(8, 7);
  begin();
  // The memset zeroes all 8 words, then the copy writes 7 into the first 4. The expected result
  // needs the replay to keep that order.
  ASSERT_EQ(cudaMemsetAsync(data.get(), 0, 8 * sizeof(uint32_t), cudaStreamPerThread), cudaSuccess);
  ASSERT_EQ(cudaMemcpyAsync(data.get(), host.data(), 4 * sizeof(uint32_t), cudaMemcpyHostToDevice,
                            cudaStreamPerThread),
            cudaSuccess);
  cudaGraph_t graph = nullptr;
  ASSERT_EQ(cudaStreamEndCapture(cudaStreamPerThread, &graph), cudaSuccess);
  cudaGraphExec_t exec = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
  ASSERT_EQ(cudaGraphLaunch(exec, cudaStreamPerThread), cudaSuccess);
  EXPECT_EQ(data.download(), (std::vector<uint32_t>{7, 7, 7, 7, 0, 0, 0, 0}));
  cudaGraphExecDestroy(exec);
  cudaGraphDestroy(graph);
}

TEST_F(GraphsTest, CaptureIllegalCallsFailAndInvalidateTheCapture) {
  DeviceBuffer<uint32_t> data(4);
  std::vector<uint32_t> host(4);
  struct Case {
    const char* call;
    cudaError_t (*make)(DeviceBuffer<uint32_t>&, std::vector<uint32_t>&);
  } cases[] = {
      {"cudaMalloc",
       [](DeviceBuffer<uint32_t>&, std::vector<uint32_t>&) {
         void* p = nullptr;
         return cudaMalloc(&p, 16);
       }},
      {"cudaFree",
       [](DeviceBuffer<uint32_t>&, std::vector<uint32_t>&) { return cudaFree(nullptr); }},
      {"cudaMemcpy",
       [](DeviceBuffer<uint32_t>& d, std::vector<uint32_t>& h) {
         return cudaMemcpy(h.data(), d.get(), 16, cudaMemcpyDeviceToHost);
       }},
      {"cudaStreamSynchronize",
       [](DeviceBuffer<uint32_t>&, std::vector<uint32_t>&) {
         return cudaStreamSynchronize(cudaStreamPerThread);
       }},
      {"cudaStreamSynchronize(0)",
       [](DeviceBuffer<uint32_t>&, std::vector<uint32_t>&) { return cudaStreamSynchronize(0); }},
      {"cudaMemGetInfo",
       [](DeviceBuffer<uint32_t>&, std::vector<uint32_t>&) {
         size_t free_bytes = 0, total = 0;
         return cudaMemGetInfo(&free_bytes, &total);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // A kernel is recorded before the refused call, so a capture that already has content is what
    // gets invalidated.
    begin();
    TAVIK_LAUNCH(multiply_add_kernel, dim3(1), dim3(4), cudaStreamPerThread, data.get(), 4, 1u, 1u);
    EXPECT_EQ(c.make(data, host), cudaErrorStreamCaptureUnsupported);
    cudaStreamCaptureStatus status = cudaStreamCaptureStatusNone;
    EXPECT_EQ(cudaStreamIsCapturing(cudaStreamPerThread, &status), cudaSuccess);
    EXPECT_EQ(status, cudaStreamCaptureStatusInvalidated);
    // graph starts non-null so the check shows that ending an invalidated capture writes nullptr.
    cudaGraph_t graph = reinterpret_cast<cudaGraph_t>(0x1);
    EXPECT_EQ(cudaStreamEndCapture(cudaStreamPerThread, &graph), cudaErrorStreamCaptureInvalidated);
    EXPECT_EQ(graph, nullptr);
    EXPECT_EQ(cpu_device::live_graph_count(), 0u);
    // Clears the error the refused call left, so the next case starts clean.
    cudaGetLastError();
  }
  // Only the buffer created before the loop is live; the cudaMalloc case allocated nothing during
  // capture.
  EXPECT_EQ(cpu_device::live_buffer_count(), 1u) << "nothing was allocated during the captures";
}

TEST_F(GraphsTest, ReplayAfterTheBufferIsFreedIsAnIllegalAddress) {
  // Heap-allocated so the buffer can be freed while the executable graph still holds its pointer.
  auto* data = new DeviceBuffer<uint32_t>(4);
  begin();
  TAVIK_LAUNCH(multiply_add_kernel, dim3(1), dim3(4), cudaStreamPerThread, data->get(), 4, 1u, 1u);
  cudaGraph_t graph = nullptr;
  ASSERT_EQ(cudaStreamEndCapture(cudaStreamPerThread, &graph), cudaSuccess);
  cudaGraphExec_t exec = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
  delete data;
  // The replayed launch's pointer now refers to freed memory, which the device reports as an
  // illegal address.
  EXPECT_EQ(cudaGraphLaunch(exec, cudaStreamPerThread), cudaErrorIllegalAddress);
  cpu_device::reset_for_test();
  cudaGraphExecDestroy(exec);
  cudaGraphDestroy(graph);
}

TEST_F(GraphsTest, EventsTimeTheWorkBetweenThem) {
  cudaEvent_t start = nullptr, stop = nullptr;
  ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&stop), cudaSuccess);
  float ms = -1;
  // Events not yet recorded have no time to compare, and the call is refused.
  EXPECT_EQ(cudaEventElapsedTime(&ms, start, stop), cudaErrorInvalidResourceHandle)
      << "not recorded yet";
  DeviceBuffer<uint32_t> data(1 << 16);
  ASSERT_EQ(cudaEventRecord(start, cudaStreamPerThread), cudaSuccess);
  // Twenty launches over 65536 elements give the interval enough work that its measured time is
  // above zero.
  for (int i = 0; i < 20; ++i) {
    TAVIK_LAUNCH(multiply_add_kernel, dim3(256), dim3(256), cudaStreamPerThread, data.get(),
                 1 << 16, 3u, 1u);
  }
  ASSERT_EQ(cudaEventRecord(stop, cudaStreamPerThread), cudaSuccess);
  // Waits for stop, so the elapsed time covers finished work.
  ASSERT_EQ(cudaEventSynchronize(stop), cudaSuccess);
  ASSERT_EQ(cudaEventElapsedTime(&ms, start, stop), cudaSuccess);
  EXPECT_GT(ms, 0.0f);
  EXPECT_EQ(cpu_device::live_event_count(), 2u);
  EXPECT_EQ(cudaEventDestroy(start), cudaSuccess);
  EXPECT_EQ(cudaEventDestroy(stop), cudaSuccess);
  // Destroying the same event twice is refused.
  EXPECT_EQ(cudaEventDestroy(stop), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cpu_device::live_event_count(), 0u);
}

}  // namespace
