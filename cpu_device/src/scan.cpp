#include "cpu_device/scan.h"

#include <utility>

#include "memory_registry.h"
#include "runtime_state.h"
#include "stream_queue.h"
#include "worker_pool.h"

namespace cpu_device::detail {

namespace {

// Small scans stay on the calling thread; waking the workers costs more.
constexpr std::size_t kItemsWorthSharing = 16384;

bool ranges_are_device(const std::vector<DeviceRange>& ranges) {
  const MemoryRegistry& registry = MemoryRegistry::instance();
  for (const DeviceRange& range : ranges) {
    if (!registry.contains_range(range.pointer, range.bytes)) return false;
  }
  return true;
}

}  // namespace

void scan_parallel_for(std::size_t items, std::size_t chunks,
                       const std::function<void(std::size_t)>& task) {
  if (items < kItemsWorthSharing) {
    for (std::size_t c = 0; c < chunks; ++c) task(c);
  } else {
    parallel_for(chunks, task);
  }
}

cudaError_t dispatch_scan(const char* function, void* temp, std::size_t& temp_bytes,
                          std::size_t required, cudaStream_t stream,
                          std::vector<DeviceRange> ranges, std::function<void()> work) {
  // What fails in the runtime calls a scan makes is the runtime's last error too.
  if (cudaError_t status = begin_call(function, Needs::device)) return finish_call(status);
  // The dispatch reads the current device at every call.
  int device = 0;
  if (cudaError_t status = cudaGetDevice(&device)) return status;
  if (temp == nullptr) {
    temp_bytes = required;
    return cudaSuccess;
  }
  if (!is_known_stream(stream)) return finish_call(cudaErrorInvalidResourceHandle);
  // The library's own refusal: not a runtime error.
  if (temp_bytes < required) return cudaErrorInvalidValue;
  ranges.push_back({temp, required});
  if (!ranges_are_device(ranges)) return finish_call(cudaErrorIllegalAddress);
  const cudaError_t status =
      submit([ranges = std::move(ranges), work = std::move(work)]() -> cudaError_t {
        if (!ranges_are_device(ranges)) return cudaErrorIllegalAddress;
        work();
        return cudaSuccess;
      });
  if (status != cudaSuccess) return finish_call(status);
  // After its launches the library peeks at the last error, so an earlier
  // failed launch is reported here.
  return last_error();
}

}  // namespace cpu_device::detail
