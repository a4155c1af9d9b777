// Qualifiers, built-in variables and intrinsics of device code on the CPU.
#pragma once

#include <cstdint>
#include <source_location>

#include "vector_types.h"

#define __global__
#define __device__
#define __host__
#define __forceinline__ inline __attribute__((always_inline))
// One OS thread runs one block at a time, and the fibers of a block share it.
#define __shared__ static thread_local

// Set by the block runner for the thread (or fiber) that is running.
// constinit: no dynamic initialisation, so an access is a plain TLS load,
// not a call through a TLS wrapper; under -fsanitize=null, GCC 12 tests the
// wrapper's absent init function in place of the address and reports a
// null pointer.
extern thread_local constinit uint3 threadIdx;
extern thread_local constinit uint3 blockIdx;
extern thread_local constinit dim3 blockDim;
extern thread_local constinit dim3 gridDim;

namespace cpu_device::detail {
void block_barrier(const std::source_location& where);
}

// Each call site is a barrier of its own: the threads of a block must reach
// the same ones in the same order.
inline void __syncthreads(std::source_location where = std::source_location::current()) {
  cpu_device::detail::block_barrier(where);
}

inline unsigned int __umulhi(unsigned int a, unsigned int b) {
  return static_cast<unsigned int>((static_cast<uint64_t>(a) * b) >> 32);
}

inline unsigned long long __umul64hi(unsigned long long a, unsigned long long b) {
  return static_cast<unsigned long long>((static_cast<unsigned __int128>(a) * b) >> 64);
}
