// Kernel launches on the CPU device. The arguments are converted to the
// kernel's parameter types (implicitly, as at a real launch) and copied by
// value into the launch, as the CUDA runtime does; pointer arguments are
// checked against the live device allocations before any block runs, and
// the poisoned guard bytes after every allocation after it has run.
#pragma once

#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "cpu_device/builtins.h"
#include "cuda_runtime_api.h"

namespace cpu_device {

namespace detail {

// Runs `thread_body` once for every thread of every block (or records it when
// the stream is being captured). Validates the configuration and the pointers
// and sets the last error on failure.
void submit_launch(const char* kernel_name, dim3 grid, dim3 block, cudaStream_t stream,
                   const std::vector<const void*>& device_pointers,
                   std::function<void()> thread_body);

template <typename Tuple, std::size_t... I>
std::vector<const void*> pointer_arguments(const Tuple& values, std::index_sequence<I...>) {
  std::vector<const void*> pointers;
  (
      [&] {
        using T = std::tuple_element_t<I, Tuple>;
        if constexpr (std::is_pointer_v<T>) {
          pointers.push_back(static_cast<const void*>(std::get<I>(values)));
        }
      }(),
      ...);
  return pointers;
}

// Copy-initialisation: only the implicit conversions a kernel launch allows.
template <typename Param>
Param as_kernel_parameter(Param value) {
  return value;
}

}  // namespace detail

template <typename... Params, typename... Args>
void launch_kernel(const char* kernel_name, void (*kernel)(Params...), dim3 grid, dim3 block,
                   cudaStream_t stream, Args&&... args) {
  static_assert(sizeof...(Params) == sizeof...(Args), "wrong number of kernel arguments");
  using Values = std::tuple<std::decay_t<Params>...>;
  Values values(detail::as_kernel_parameter<std::decay_t<Params>>(std::forward<Args>(args))...);
  const std::vector<const void*> pointers =
      detail::pointer_arguments(values, std::index_sequence_for<Params...>{});
  detail::submit_launch(kernel_name, grid, block, stream, pointers,
                        [kernel, values]() { std::apply(kernel, values); });
}

}  // namespace cpu_device
