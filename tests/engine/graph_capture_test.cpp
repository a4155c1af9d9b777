// Capturing a graph leaves nothing behind when a step fails: no open
// capture that would refuse the release, no graph, no executable graph.
#include <gtest/gtest.h>

#include <cuda_runtime_api.h>

#include <stdexcept>
#include <string>

#include "cpu_device/control.h"
#include "engine/graph_capture.h"

namespace {

// These labels prefix the error messages of the begin, end and instantiate steps. For example, a
// failed begin reads "test begin: invalid argument".
const tavik::CaptureLabels kLabels{"test begin", "test end", "test instantiate"};

// One way for capture_graph to fail, and the exact what() text it must then throw.
struct CaptureFault {
  const char* function;  // nullptr: the enqueued work throws
  const char* message;
  const char* reason;
};

// Prints a parameter as its reason in gtest's output.
void PrintTo(const CaptureFault& fault, std::ostream* out) { *out << fault.reason; }

class GraphCapture : public ::testing::TestWithParam<CaptureFault> {
 protected:
  void SetUp() override {
    cpu_device::reset_for_test();
    // The buffer is allocated in SetUp, outside any capture, so the only work captured is the
    // asynchronous memset.
    ASSERT_EQ(cudaMalloc(&buffer_, 64), cudaSuccess);
  }
  void TearDown() override {
    // Freeing fails while a capture is still open on the stream, so this checks that each failure
    // ended the capture.
    EXPECT_EQ(cudaFree(buffer_), cudaSuccess) << "the release is not refused";
    cpu_device::reset_for_test();
    // After the reset, no graph or executable graph may remain from the failed capture.
    EXPECT_EQ(cpu_device::live_graph_count(), 0u);
    EXPECT_EQ(cpu_device::live_graph_exec_count(), 0u);
  }
  // The work goes on cudaStreamPerThread, the stream capture_graph is given. That way the memset
  // is recorded into the capture rather than run.
  void enqueue() { ASSERT_EQ(cudaMemsetAsync(buffer_, 0, 64, cudaStreamPerThread), cudaSuccess); }
  void* buffer_ = nullptr;
};

TEST_P(GraphCapture, AFailedStepEndsTheCaptureAndDestroysWhatItMade) {
  const CaptureFault& fault = GetParam();
  // The first call to the named function returns cudaErrorInvalidValue. Its error string "invalid
  // argument" is why the expected messages end that way.
  if (fault.function != nullptr) cpu_device::inject_fault(fault.function, 1, cudaErrorInvalidValue);
  std::string error;
  try {
    tavik::capture_graph(
        cudaStreamPerThread,
        [&] {
          enqueue();
          // The throw comes after enqueuing, so the capture is open with recorded work when the
          // failure leaves the callback.
          if (fault.function == nullptr) throw std::runtime_error("enqueue failed");
        },
        kLabels);
  } catch (const std::exception& failure) {
    // Only the message is kept. A test that threw nothing leaves error empty, which fails the next
    // comparison.
    error = failure.what();
  }
  EXPECT_EQ(error, fault.message);
  // status starts as Active, so the next check passes only if cudaStreamIsCapturing overwrote it
  // with None.
  cudaStreamCaptureStatus status = cudaStreamCaptureStatusActive;
  ASSERT_EQ(cudaStreamIsCapturing(cudaStreamPerThread, &status), cudaSuccess);
  EXPECT_EQ(status, cudaStreamCaptureStatusNone);
  EXPECT_EQ(cpu_device::live_graph_count(), 0u);
  EXPECT_EQ(cpu_device::live_graph_exec_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, GraphCapture,
    ::testing::Values(CaptureFault{nullptr, "enqueue failed", "the enqueued work throws"},
                      CaptureFault{"cudaStreamBeginCapture", "test begin: invalid argument",
                                   "begin"},
                      CaptureFault{"cudaStreamEndCapture", "test end: invalid argument",
                                   "a failed end leaves the capture open"},
                      CaptureFault{"cudaGraphInstantiate", "test instantiate: invalid argument",
                                   "instantiation"}));

// This is the success path: the result holds both the graph and its executable form, and neither
// is launched by capture_graph.
TEST(GraphCaptureResult, IsAnExecutableGraphOfTheEnqueuedWork) {
  cpu_device::reset_for_test();
  void* buffer = nullptr;
  ASSERT_EQ(cudaMalloc(&buffer, 8), cudaSuccess);
  // Zeroing first makes the 0xab pattern the proof that the graph ran.
  ASSERT_EQ(cudaMemset(buffer, 0, 8), cudaSuccess);
  const tavik::CapturedGraph captured = tavik::capture_graph(
      cudaStreamPerThread, [&] { cudaMemsetAsync(buffer, 0xab, 8, cudaStreamPerThread); }, kLabels);
  unsigned char bytes[8] = {};
  EXPECT_EQ(cudaMemcpy(bytes, buffer, 8, cudaMemcpyDeviceToHost), cudaSuccess);
  // The first byte is still 0 after capture, so the memset was only recorded.
  EXPECT_EQ(bytes[0], 0) << "captured, not run";
  EXPECT_EQ(cudaGraphLaunch(captured.exec, cudaStreamPerThread), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(bytes, buffer, 8, cudaMemcpyDeviceToHost), cudaSuccess);
  // The last byte being set shows the replay covered all 8 bytes.
  EXPECT_EQ(bytes[7], 0xab);
  // The caller owns both handles and destroys the executable graph before the graph it came from.
  EXPECT_EQ(cudaGraphExecDestroy(captured.exec), cudaSuccess);
  EXPECT_EQ(cudaGraphDestroy(captured.graph), cudaSuccess);
  EXPECT_EQ(cudaFree(buffer), cudaSuccess);
}

}  // namespace
