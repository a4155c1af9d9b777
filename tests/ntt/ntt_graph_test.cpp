// Both drivers captured into a CUDA graph and replayed give what direct
// execution gives.
#include <cuda_runtime_api.h>
#include <gtest/gtest.h>

#include <string>

#include "cpu_device/control.h"
#include "tests/ntt/ntt_cap_guard.h"
#include "tests/ntt/ntt_test_support.h"

namespace {

using namespace tavik;
using namespace tavik::test;

class NttGraphTest : public ::testing::Test {
 protected:
  void SetUp() override { cpu_device::reset_for_test(); }
  void TearDown() override {
    // Fails the test if any captured graph or instantiated graph was not destroyed.
    EXPECT_EQ(cpu_device::live_graph_count(), 0u);
    EXPECT_EQ(cpu_device::live_graph_exec_count(), 0u);
    cpu_device::reset_for_test();
  }
  NttCapGuard cap_;
};

TEST_F(NttGraphTest, ReplayMatchesDirectExecution) {
  SeededRng rng(1301);
  for (int log2 : {9, 13}) {
    for (bool square : {false, true}) {
      SCOPED_TRACE("ntt_log2 " + std::to_string(log2) + (square ? " square" : " multiply"));
      const DeviceNtt ntt(log2);
      const ResiduePair x = random_pair(rng, ntt.length());
      const ResiduePair y = random_pair(rng, ntt.length());
      // The result of direct execution, computed before capture, for comparison with each replay.
      const ResiduePair direct = ntt.convolve(x, square ? nullptr : &y);

      // The second operand stays in the NTT domain, as the engine keeps it.
      DeviceNtt::Pair a(ntt.length()), b(ntt.length());
      ntt.upload_mont(a, x);
      ntt.upload_mont(b, y);
      ntt.forward(b);
      // Snapshot of a in Montgomery form, to show below that capture leaves the data untouched.
      const ResiduePair before = DeviceNtt::download(a);

      // Forward and inverse are recorded under cap 4.
      cap_.set(4);
      ASSERT_EQ(cudaStreamBeginCapture(cudaStreamPerThread, cudaStreamCaptureModeThreadLocal),
                cudaSuccess);
      ntt.forward(a);
      ntt.inverse(a, square ? nullptr : &b);
      cudaGraph_t graph = nullptr;
      ASSERT_EQ(cudaStreamEndCapture(cudaStreamPerThread, &graph), cudaSuccess);
      cudaGraphExec_t exec = nullptr;
      ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
      EXPECT_EQ(DeviceNtt::download(a), before) << "capture only records";

      // A replay keeps the grids of its capture whatever the cap is now.
      cap_.set(4096);
      for (int replay = 0; replay < 2; ++replay) {
        // a is transformed in place, so it is uploaded again before each replay. The second replay
        // shows the executable graph can be launched more than once.
        ntt.upload_mont(a, x);
        ASSERT_EQ(cudaGraphLaunch(exec, cudaStreamPerThread), cudaSuccess);
        ASSERT_EQ(cudaStreamSynchronize(cudaStreamPerThread), cudaSuccess);
        EXPECT_EQ(DeviceNtt::download(a), direct) << "replay " << replay;
      }
      // The executable graph is destroyed before the graph it was instantiated from.
      EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
      EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
      EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    }
  }
}

}  // namespace
