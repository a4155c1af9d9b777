// Device-wide scans of the CPU device, behind the CUB stand-in.
//
// The scan groups its operands the way a parallel scan does, not left to
// right: chunk totals first, then a scan over the chunks, then each chunk
// again from its prefix. An operator that is not associative gives a wrong
// answer here, as it would on a GPU.
#pragma once

#include <cuda_runtime_api.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

namespace cpu_device::detail {

struct DeviceRange {
  const void* pointer;
  std::size_t bytes;
};

// Size query (temp == nullptr): counts the call, reads the current device and
// reports `required`. Otherwise checks the temporary storage and the ranges
// and runs `work` on the stream (or records it in a capture).
cudaError_t dispatch_scan(const char* function, void* temp, std::size_t& temp_bytes,
                          std::size_t required, cudaStream_t stream,
                          std::vector<DeviceRange> ranges, std::function<void()> work);

// task(c) for every chunk c of a scan over `items` items; on the calling
// thread when the scan is too small to be worth sharing.
void scan_parallel_for(std::size_t items, std::size_t chunks,
                       const std::function<void(std::size_t)>& task);

inline std::size_t scan_chunk_size(std::size_t items) {
  return std::max<std::size_t>(2, (items + 255) / 256);
}

inline std::size_t scan_chunk_count(std::size_t items) {
  return (items + scan_chunk_size(items) - 1) / scan_chunk_size(items);
}

template <typename T>
std::size_t scan_temp_bytes(std::size_t items) {
  return std::max<std::size_t>(1, scan_chunk_count(items)) * sizeof(T) + 16;
}

// out[i] = in[0] op ... op in[i] (inclusive), or init op in[0] op ... op
// in[i-1] (exclusive). `totals` holds one T per chunk.
template <typename T, typename Op>
void chunked_scan(const T* in, T* out, std::size_t items, Op op, bool exclusive, T init,
                  T* totals) {
  if (items == 0) return;
  const std::size_t chunk = scan_chunk_size(items);
  const std::size_t chunks = (items + chunk - 1) / chunk;
  scan_parallel_for(items, chunks, [&](std::size_t c) {
    const std::size_t begin = c * chunk;
    const std::size_t end = std::min(items, begin + chunk);
    T total = in[begin];
    for (std::size_t i = begin + 1; i < end; ++i) total = op(total, in[i]);
    totals[c] = total;
  });
  // totals[c] becomes the prefix entering chunk c (absent for c = 0 inclusive).
  T running = exclusive ? op(init, totals[0]) : totals[0];
  for (std::size_t c = 1; c < chunks; ++c) {
    const T chunk_total = totals[c];
    totals[c] = running;
    running = op(running, chunk_total);
  }
  totals[0] = init;
  scan_parallel_for(items, chunks, [&](std::size_t c) {
    const std::size_t begin = c * chunk;
    const std::size_t end = std::min(items, begin + chunk);
    const bool has_prefix = exclusive || c > 0;
    const T prefix = totals[c];
    T local = in[begin];
    if (exclusive) {
      out[begin] = prefix;
    } else {
      out[begin] = has_prefix ? op(prefix, local) : local;
    }
    for (std::size_t i = begin + 1; i < end; ++i) {
      const T value = in[i];
      if (exclusive) {
        out[i] = op(prefix, local);
        local = op(local, value);
      } else {
        local = op(local, value);
        out[i] = has_prefix ? op(prefix, local) : local;
      }
    }
  });
}

template <typename T, typename Op>
cudaError_t device_scan(const char* function, void* temp, std::size_t& temp_bytes, const T* in,
                        T* out, Op op, bool exclusive, T init, long long items,
                        cudaStream_t stream) {
  if (items < 0) items = 0;
  const std::size_t n = static_cast<std::size_t>(items);
  const std::size_t required = scan_temp_bytes<T>(n);
  std::vector<DeviceRange> ranges;
  if (n != 0) ranges = {{in, n * sizeof(T)}, {out, n * sizeof(T)}};
  return dispatch_scan(function, temp, temp_bytes, required, stream, std::move(ranges), [=] {
    T* totals = reinterpret_cast<T*>((reinterpret_cast<std::uintptr_t>(temp) + alignof(T) - 1) /
                                     alignof(T) * alignof(T));
    chunked_scan(in, out, n, op, exclusive, init, totals);
  });
}

}  // namespace cpu_device::detail
