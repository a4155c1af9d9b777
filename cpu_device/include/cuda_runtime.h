// Device side of the CPU device: function qualifiers, built-in variables,
// barriers and integer intrinsics, so that kernel sources compile with g++.
#pragma once

#include "cpu_device/builtins.h"
#include "cpu_device/launch.h"
#include "cuda_runtime_api.h"

// As in the runtime's own header: only code that includes cuda_runtime.h
// gets the typed overload.
template <typename T>
inline cudaError_t cudaMalloc(T** pointer, size_t bytes) {
  return cudaMalloc(reinterpret_cast<void**>(pointer), bytes);
}
