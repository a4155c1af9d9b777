// The CUB scans the program uses, on the CPU device: the same entry points,
// the same two-phase temporary-storage protocol (a null temporary pointer
// only reports the byte count) and status returns.
#pragma once

#include <cuda_runtime_api.h>

#include <cstddef>
#include <type_traits>

#include "cpu_device/scan.h"

namespace cub {

struct DeviceScan {
  template <typename T, typename ScanOp, typename NumItems>
  static cudaError_t InclusiveScan(void* d_temp_storage, std::size_t& temp_storage_bytes,
                                   const T* d_in, T* d_out, ScanOp scan_op, NumItems num_items,
                                   cudaStream_t stream = 0) {
    return cpu_device::detail::device_scan<T>("cub::DeviceScan::InclusiveScan", d_temp_storage,
                                              temp_storage_bytes, d_in, d_out, scan_op, false, T{},
                                              static_cast<long long>(num_items), stream);
  }

  template <typename T, typename ScanOp, typename InitValue, typename NumItems>
  static cudaError_t ExclusiveScan(void* d_temp_storage, std::size_t& temp_storage_bytes,
                                   const T* d_in, T* d_out, ScanOp scan_op, InitValue init_value,
                                   NumItems num_items, cudaStream_t stream = 0) {
    return cpu_device::detail::device_scan<T>(
        "cub::DeviceScan::ExclusiveScan", d_temp_storage, temp_storage_bytes, d_in, d_out, scan_op,
        true, static_cast<T>(init_value), static_cast<long long>(num_items), stream);
  }

  template <typename T, typename NumItems>
  static cudaError_t ExclusiveSum(void* d_temp_storage, std::size_t& temp_storage_bytes,
                                  const T* d_in, T* d_out, NumItems num_items,
                                  cudaStream_t stream = 0) {
    static_assert(std::is_arithmetic_v<T>, "ExclusiveSum adds numbers");
    return cpu_device::detail::device_scan<T>(
        "cub::DeviceScan::ExclusiveSum", d_temp_storage, temp_storage_bytes, d_in, d_out,
        [](T a, T b) { return static_cast<T>(a + b); }, true, T{0},
        static_cast<long long>(num_items), stream);
  }
};

}  // namespace cub
