// The order blocks and threads run in: forward, or reversed so that a kernel
// that reads what another block or thread wrote in the same phase shows it.
// One worker, so that tickets are taken one at a time.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <vector>

#include "app/kernel_launch.h"
#include "cpu_device/control.h"
#include "tests/cpu_device/device_buffer.h"

namespace {

using cpu_device::RunOrder;
using tavik::test::DeviceBuffer;

// Flattens the block index with x varying fastest, so in a (4,3,2) grid block (x,y,z) becomes x +
// 4*(y + 3*z). Only thread 0 takes a ticket, so each block slot records exactly one value, which
// is that block's position in the run order.
__global__ void block_ticket_kernel(unsigned* next, unsigned* tickets) {
  const unsigned block = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
  if (threadIdx.x == 0) tickets[block] = (*next)++;
}

// Tickets before the barrier in tickets[t], after it in tickets[threads + t].
__global__ void thread_ticket_kernel(unsigned* next, unsigned* tickets, bool barrier) {
  // Uses the same x-fastest flattening for threads. The unsynchronized (*next)++ gives distinct
  // tickets only because the fixture limits the device to one worker.
  const unsigned threads = blockDim.x * blockDim.y * blockDim.z;
  const unsigned t = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
  tickets[t] = (*next)++;
  if (!barrier) return;
  __syncthreads();
  // The second phase starts only after every thread has taken its first ticket, so its tickets
  // count up from `threads`.
  tickets[threads + t] = (*next)++;
}

// The tickets that `count` takers running in `order` take, from `first` up.
std::vector<unsigned> expected_tickets(RunOrder order, unsigned count, unsigned first = 0) {
  // In reverse order, taker i gets first + count - 1 - i. For example, count 4 and first 4 give
  // 7,6,5,4, while forward order gives 4,5,6,7.
  std::vector<unsigned> tickets(count);
  for (unsigned i = 0; i < count; ++i) {
    tickets[i] = first + (order == RunOrder::reverse ? count - 1 - i : i);
  }
  return tickets;
}

class RunOrderTest : public ::testing::Test {
 protected:
  // A single worker makes ticket taking sequential. TearDown sets the worker count back to 0
  // before it resets the device.
  void SetUp() override {
    cpu_device::reset_for_test();
    cpu_device::set_worker_count(1);
  }
  void TearDown() override {
    cpu_device::set_worker_count(0);
    cpu_device::reset_for_test();
  }
};

TEST_F(RunOrderTest, BlocksTakeTicketsInTheOrderSet) {
  struct Case {
    dim3 grid, block;
    const char* reason;
  } cases[] = {
      {{5}, {32}, "a small grid, on the calling thread"},
      {{4, 3, 2}, {8}, "three grid dimensions"},
      {{70}, {256}, "enough threads for the worker pool"},
  };
  // Each order is run against every case. A fresh DeviceBuffer per case resets the counter to 0,
  // so the expected tickets always start at 0.
  for (RunOrder order : {RunOrder::forward, RunOrder::reverse}) {
    cpu_device::set_run_order(order);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.reason) + (order == RunOrder::reverse ? ", reversed" : ""));
      const unsigned blocks = c.grid.x * c.grid.y * c.grid.z;
      DeviceBuffer<unsigned> next(1), tickets(blocks);
      next.upload({0});
      TAVIK_LAUNCH(block_ticket_kernel, c.grid, c.block, cudaStreamPerThread, next.get(),
                   tickets.get());
      ASSERT_EQ(cudaGetLastError(), cudaSuccess);
      EXPECT_EQ(tickets.download(), expected_tickets(order, blocks));
    }
  }
}

TEST_F(RunOrderTest, ThreadsTakeTicketsInTheOrderSetInEveryPhase) {
  struct Case {
    dim3 block;
    bool barrier;
    const char* reason;
  } cases[] = {
      {{64}, false, "no barrier: a plain loop"},
      {{64}, true, "one barrier: fibers"},
      {{8, 2, 3}, true, "three block dimensions"},
  };
  for (RunOrder order : {RunOrder::forward, RunOrder::reverse}) {
    cpu_device::set_run_order(order);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.reason) + (order == RunOrder::reverse ? ", reversed" : ""));
      const unsigned threads = c.block.x * c.block.y * c.block.z;
      const unsigned phases = c.barrier ? 2 : 1;
      DeviceBuffer<unsigned> next(1), tickets(threads * phases);
      next.upload({0});
      TAVIK_LAUNCH(thread_ticket_kernel, dim3(1), c.block, cudaStreamPerThread, next.get(),
                   tickets.get(), c.barrier);
      ASSERT_EQ(cudaGetLastError(), cudaSuccess);
      // With a barrier, the expected result is both phases joined in sequence. For 64 threads in
      // reverse order that is 63 down to 0, then 127 down to 64.
      std::vector<unsigned> expected = expected_tickets(order, threads);
      if (c.barrier) {
        const std::vector<unsigned> after = expected_tickets(order, threads, threads);
        expected.insert(expected.end(), after.begin(), after.end());
      }
      EXPECT_EQ(tickets.download(), expected);
    }
  }
}

}  // namespace
