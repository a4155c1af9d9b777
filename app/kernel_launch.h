// The one way kernels are launched: an ordinary execution configuration
// under nvcc, the CPU device's grid runner otherwise.
#pragma once

#include <cuda_runtime.h>

#include <utility>

namespace tavik {

#if defined(__CUDACC__)
template <typename... Params, typename... Args>
inline void launch_kernel(const char* /*kernel_name*/, void (*kernel)(Params...), dim3 grid,
                          dim3 block, cudaStream_t stream, Args&&... args) {
  kernel<<<grid, block, 0, stream>>>(std::forward<Args>(args)...);
}
#else
using cpu_device::launch_kernel;
#endif

}  // namespace tavik

// TAVIK_LAUNCH(kernel, grid, block, stream, args...): no dynamic shared memory.
#define TAVIK_LAUNCH(kernel, grid, block, stream, ...) \
  ::tavik::launch_kernel(#kernel, kernel, grid, block, stream __VA_OPT__(, ) __VA_ARGS__)
