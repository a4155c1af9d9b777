// Kernel launches: configuration checks, the launch trace, pointer checks,
// and the grid run with its blocks spread over the workers.
#include <atomic>
#include <string>
#include <utility>

#include "block_runner.h"
#include "cpu_device/launch.h"
#include "memory_registry.h"
#include "runtime_state.h"
#include "stream_queue.h"
#include "worker_pool.h"

namespace cpu_device::detail {

namespace {

constexpr unsigned kMaxThreadsPerBlock = 1024;
constexpr unsigned kMaxGridY = 65535;
constexpr unsigned kMaxGridZ = 65535;
constexpr unsigned kMaxBlockZ = 64;
constexpr unsigned long long kMaxGridX = 2147483647ull;

bool valid_configuration(dim3 grid, dim3 block) {
  if (grid.x == 0 || grid.y == 0 || grid.z == 0) return false;
  if (block.x == 0 || block.y == 0 || block.z == 0) return false;
  if (grid.x > kMaxGridX || grid.y > kMaxGridY || grid.z > kMaxGridZ) return false;
  if (block.x > kMaxThreadsPerBlock || block.y > kMaxThreadsPerBlock || block.z > kMaxBlockZ) {
    return false;
  }
  return static_cast<unsigned long long>(block.x) * block.y * block.z <= kMaxThreadsPerBlock;
}

// Null is a valid argument; anything else must point into a live allocation.
bool pointers_are_live(const std::vector<const void*>& pointers) {
  const MemoryRegistry& registry = MemoryRegistry::instance();
  for (const void* pointer : pointers) {
    if (pointer != nullptr && !registry.contains(pointer)) return false;
  }
  return true;
}

void run_after_launch_hook(const std::string& kernel, const std::vector<const void*>& pointers) {
  AfterLaunchHook hook;
  {
    RuntimeState& state = RuntimeState::instance();
    std::lock_guard<std::mutex> lock(state.mutex);
    hook = state.after_launch_hook;
  }
  if (hook) hook(kernel, pointers);
}

// Below this many threads a grid runs on the calling thread: handing its
// blocks to the workers would cost more than it saves.
constexpr std::size_t kThreadsWorthSharing = 16384;

cudaError_t run_grid(dim3 grid, dim3 block, RunOrder order,
                     const std::function<void()>& thread_body) {
  const std::size_t blocks = std::size_t{grid.x} * grid.y * grid.z;
  const std::size_t threads = blocks * block.x * block.y * block.z;
  std::atomic<bool> failed{false};
  const auto run_one = [&](std::size_t nth) {
    if (failed.load(std::memory_order_relaxed)) return;
    const std::size_t linear = order == RunOrder::reverse ? blocks - 1 - nth : nth;
    blockIdx = {static_cast<unsigned>(linear % grid.x),
                static_cast<unsigned>((linear / grid.x) % grid.y),
                static_cast<unsigned>(linear / (std::size_t{grid.x} * grid.y))};
    blockDim = block;
    gridDim = grid;
    try {
      run_block(block, order, thread_body);
    } catch (...) {
      failed.store(true);
    }
  };
  if (threads < kThreadsWorthSharing) {
    for (std::size_t nth = 0; nth < blocks; ++nth) run_one(nth);
  } else {
    parallel_for(blocks, run_one);
  }
  return failed.load() ? cudaErrorLaunchFailure : cudaSuccess;
}

cudaError_t launch(const char* kernel_name, dim3 grid, dim3 block, cudaStream_t stream,
                   const std::vector<const void*>& pointers, std::function<void()> thread_body) {
  if (!is_known_stream(stream)) return cudaErrorInvalidResourceHandle;
  if (!valid_configuration(grid, block)) return cudaErrorInvalidConfiguration;
  {
    RuntimeState& state = RuntimeState::instance();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.trace_enabled) state.trace.push_back({kernel_name, grid, block});
  }
  if (!pointers_are_live(pointers)) return cudaErrorIllegalAddress;
  std::string name = kernel_name;
  // Failures are sticky through the call (or graph launch) that returns them.
  return submit([grid, block, pointers, name, body = std::move(thread_body)]() -> cudaError_t {
    // A replayed graph may outlive its buffers.
    if (!pointers_are_live(pointers)) return cudaErrorIllegalAddress;
    cudaError_t status = run_grid(grid, block, run_order(), body);
    if (status == cudaSuccess && !MemoryRegistry::instance().guards_intact(pointers)) {
      status = cudaErrorIllegalAddress;  // a write past the end of a buffer
    }
    run_after_launch_hook(name, pointers);
    return status;
  });
}

}  // namespace

void submit_launch(const char* kernel_name, dim3 grid, dim3 block, cudaStream_t stream,
                   const std::vector<const void*>& device_pointers,
                   std::function<void()> thread_body) {
  run_call("cudaLaunchKernel", Needs::device, [&] {
    return launch(kernel_name, grid, block, stream, device_pointers, std::move(thread_body));
  });
}

}  // namespace cpu_device::detail
