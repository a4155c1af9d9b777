#include "cpu_device/scan.h"

#include <utility>

#include "memory_registry.h"
#include "runtime_state.h"
#include "stream_queue.h"
#include "worker_pool.h"

namespace cpu_device::detail {

namespace {

// Small scans stay on the calling thread; waking the workers costs more.
constexpr std::size_t kParallelChunks = 64;

bool ranges_are_device(const std::vector<DeviceRange>& ranges) {
  const MemoryRegistry& registry = MemoryRegistry::instance();
  for (const DeviceRange& range : ranges) {
    if (!registry.contains_range(range.pointer, range.bytes)) return false;
  }
  return true;
}

}  // namespace

void scan_parallel_for(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count < kParallelChunks) {
    for (std::size_t i = 0; i < count; ++i) task(i);
  } else {
    parallel_for(count, task);
  }
}

cudaError_t dispatch_scan(const char* function, void* temp, std::size_t& temp_bytes,
                          std::size_t required, cudaStream_t stream,
                          std::vector<DeviceRange> ranges, std::function<void()> work) {
  return run_call(function, Needs::device, [&]() -> cudaError_t {
    // The dispatch reads the current device at every call.
    int device = 0;
    if (cudaError_t status = cudaGetDevice(&device)) return status;
    if (temp == nullptr) {
      temp_bytes = required;
      return cudaSuccess;
    }
    if (!is_known_stream(stream)) return cudaErrorInvalidResourceHandle;
    if (temp_bytes < required || !MemoryRegistry::instance().contains_range(temp, required)) {
      return cudaErrorInvalidValue;
    }
    ranges.push_back({temp, required});
    if (!ranges_are_device(ranges)) {
      set_sticky_error(cudaErrorIllegalAddress);
      return cudaErrorIllegalAddress;
    }
    return submit([ranges = std::move(ranges), work = std::move(work)]() -> cudaError_t {
      if (!ranges_are_device(ranges)) {
        set_sticky_error(cudaErrorIllegalAddress);
        return cudaErrorIllegalAddress;
      }
      work();
      return cudaSuccess;
    });
  });
}

}  // namespace cpu_device::detail
