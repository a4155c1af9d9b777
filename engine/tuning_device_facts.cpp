/*
 * Reads the current CUDA device's identity and capability, plus the driver and runtime versions,
 * into the facts the tuning-cache key is built from; each CUDA call goes through cuda_check.
 */
#include "engine/tuning_device_facts.h"

#include <cuda_runtime_api.h>

#include <cstring>

#include "app/cuda_check.h"

namespace tavik {

TuningDeviceFacts query_tuning_device_facts() {
  int device = 0;
  cuda_check(cudaGetDevice(&device), "autotune get device");
  cudaDeviceProp properties;
  std::memset(&properties, 0, sizeof properties);
  cuda_check(cudaGetDeviceProperties(&properties, device), "autotune get device properties");

  TuningDeviceFacts facts;
  // The size of facts.uuid sets the byte count, so all 16 UUID bytes are copied.
  std::memcpy(facts.uuid.data(), properties.uuid.bytes, facts.uuid.size());
  facts.major = properties.major;
  facts.minor = properties.minor;
  facts.sm_count = properties.multiProcessorCount;
  cuda_check(cudaDriverGetVersion(&facts.driver_version), "autotune get driver version");
  cuda_check(cudaRuntimeGetVersion(&facts.runtime_version), "autotune get runtime version");
  return facts;
}

}  // namespace tavik
