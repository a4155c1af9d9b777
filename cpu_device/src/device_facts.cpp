// The current device and what it reports about itself.
#include <cstdio>
#include <cstring>

#include "runtime_state.h"

using namespace cpu_device::detail;
using cpu_device::DeviceFacts;

namespace {

// Copies the facts under the lock, so the callers below fill the caller's structs without holding
// it.
DeviceFacts facts() {
  RuntimeState& state = RuntimeState::instance();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.facts;
}

}  // namespace

// Needs::device makes the call fail with cudaErrorNoDevice when the device is absent. Otherwise
// the only device is ordinal 0.
cudaError_t cudaGetDevice(int* device) {
  return run_call("cudaGetDevice", Needs::device, [&] {
    if (device == nullptr) return cudaErrorInvalidValue;
    *device = 0;
    return cudaSuccess;
  });
}

cudaError_t cudaGetDeviceCount(int* count) {
  return run_call("cudaGetDeviceCount", Needs::device, [&] {
    if (count == nullptr) return cudaErrorInvalidValue;
    *count = 1;
    return cudaSuccess;
  });
}

// Major 8 and minor 6 give a name ending in sm_86. snprintf cuts the name to fit the 256-byte
// field and always leaves the NUL.
cudaError_t cudaGetDeviceProperties(cudaDeviceProp* properties, int device) {
  return run_call("cudaGetDeviceProperties", Needs::device, [&] {
    if (properties == nullptr) return cudaErrorInvalidValue;
    if (device != 0) return cudaErrorInvalidDevice;
    const DeviceFacts f = facts();
    std::memset(properties, 0, sizeof *properties);
    std::snprintf(properties->name, sizeof properties->name, "TAVIK CPU device sm_%d%d", f.major,
                  f.minor);
    std::memcpy(properties->uuid.bytes, f.uuid, sizeof f.uuid);
    properties->major = f.major;
    properties->minor = f.minor;
    properties->multiProcessorCount = f.multiprocessor_count;
    properties->totalGlobalMem = f.memory_capacity;
    properties->maxThreadsPerBlock = 1024;
    properties->warpSize = 32;
    return cudaSuccess;
  });
}

// Without a device there is no driver either: version 0, as the runtime reports it.
cudaError_t cudaDriverGetVersion(int* version) {
  // Needs::nothing lets this answer even when no device is present.
  return run_call("cudaDriverGetVersion", Needs::nothing, [&] {
    if (version == nullptr) return cudaErrorInvalidValue;
    const DeviceFacts f = facts();
    *version = f.present ? f.driver_version : 0;
    return cudaSuccess;
  });
}

// The runtime version is reported whether or not a device is present.
cudaError_t cudaRuntimeGetVersion(int* version) {
  return run_call("cudaRuntimeGetVersion", Needs::nothing, [&] {
    if (version == nullptr) return cudaErrorInvalidValue;
    *version = facts().runtime_version;
    return cudaSuccess;
  });
}
