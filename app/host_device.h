// Marks functions that device and host code both call.
#pragma once

#if defined(__CUDACC__)
#define TAVIK_HOST_DEVICE __host__ __device__
#define TAVIK_DEVICE_INLINE __device__ __forceinline__
#else
#define TAVIK_HOST_DEVICE
#define TAVIK_DEVICE_INLINE inline
#endif
