// cudaMalloc, cudaFree, copies, memsets and the free-memory query.
#include <cstring>

#include "memory_registry.h"
#include "runtime_state.h"
#include "stream_queue.h"

using namespace cpu_device::detail;

namespace {

// True for any address inside a live allocation, not only for its start.
bool is_device(const void* pointer) { return MemoryRegistry::instance().contains(pointer); }

bool is_device_range(const void* pointer, size_t bytes) {
  return MemoryRegistry::instance().contains_range(pointer, bytes);
}

// A host range must not touch device memory at either end.
bool is_host_range(const void* pointer, size_t bytes) {
  const char* start = static_cast<const char*>(pointer);
  // Only the first and last byte are tested. check_copy returns before calling this when bytes is
  // 0, so start + bytes - 1 is the last byte of the range.
  return pointer != nullptr && !is_device(start) && !is_device(start + bytes - 1);
}

cudaError_t check_copy(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind) {
  // A zero-byte copy succeeds without checking either pointer or the direction.
  if (bytes == 0) return cudaSuccess;
  if (kind == cudaMemcpyDefault) {
    // Default takes the direction from each pointer's first byte. Example: dst inside a live
    // allocation and src on the host gives HostToDevice, and then dst must fit wholly inside one
    // allocation.
    kind = is_device(dst) ? (is_device(src) ? cudaMemcpyDeviceToDevice : cudaMemcpyHostToDevice)
                          : (is_device(src) ? cudaMemcpyDeviceToHost : cudaMemcpyHostToHost);
  }
  bool dst_ok = false;
  bool src_ok = false;
  switch (kind) {
    case cudaMemcpyHostToHost:
      dst_ok = is_host_range(dst, bytes);
      src_ok = is_host_range(src, bytes);
      break;
    case cudaMemcpyHostToDevice:
      dst_ok = is_device_range(dst, bytes);
      src_ok = is_host_range(src, bytes);
      break;
    case cudaMemcpyDeviceToHost:
      dst_ok = is_host_range(dst, bytes);
      src_ok = is_device_range(src, bytes);
      break;
    case cudaMemcpyDeviceToDevice:
      dst_ok = is_device_range(dst, bytes);
      src_ok = is_device_range(src, bytes);
      break;
    default:
      return cudaErrorInvalidMemcpyDirection;
  }
  // A wrong side at either end gives cudaErrorInvalidValue. Only an unrecognised direction gives
  // cudaErrorInvalidMemcpyDirection.
  return dst_ok && src_ok ? cudaSuccess : cudaErrorInvalidValue;
}

}  // namespace

cudaError_t cudaMalloc(void** pointer, size_t bytes) {
  return run_call("cudaMalloc", Needs::device, [&] {
    if (pointer == nullptr) return cudaErrorInvalidValue;
    // Refused before *pointer is written, so inside a capture the caller's variable is left
    // unchanged.
    if (cudaError_t refused = refuse_during_capture()) return refused;
    *pointer = nullptr;
    // A zero-byte request returns null and success without registering anything.
    if (bytes == 0) return cudaSuccess;
    const size_t capacity = RuntimeState::instance().facts.memory_capacity;
    *pointer = MemoryRegistry::instance().allocate(bytes, capacity);
    // allocate returns null both when the capacity would be exceeded and when the host allocation
    // fails. Both cases report cudaErrorMemoryAllocation.
    return *pointer != nullptr ? cudaSuccess : cudaErrorMemoryAllocation;
  });
}

cudaError_t cudaFree(void* pointer) {
  return run_call("cudaFree", Needs::device, [&] {
    if (cudaError_t refused = refuse_during_capture()) return refused;
    // Freeing null succeeds, but only after the capture check, so it is still refused inside a
    // capture.
    if (pointer == nullptr) return cudaSuccess;
    // Only the start of a live allocation is accepted. An interior pointer or a second free gives
    // cudaErrorInvalidValue.
    return MemoryRegistry::instance().release(pointer) ? cudaSuccess : cudaErrorInvalidValue;
  });
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind) {
  return run_call("cudaMemcpy", Needs::device, [&] {
    // A synchronous copy waits for the per-thread stream, which a capture forbids.
    if (cudaError_t refused = refuse_during_capture()) return refused;
    if (cudaError_t bad = check_copy(dst, src, bytes, kind)) return bad;
    // memmove is used so that overlapping ranges within one buffer copy correctly.
    if (bytes != 0) std::memmove(dst, src, bytes);
    return cudaSuccess;
  });
}

cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind,
                            cudaStream_t stream) {
  return run_call("cudaMemcpyAsync", Needs::device, [&] {
    if (!is_known_stream(stream)) return cudaErrorInvalidResourceHandle;
    // Also checked at enqueue, so this call reports a bad copy itself, not only when the queued
    // work runs.
    if (cudaError_t bad = check_copy(dst, src, bytes, kind)) return bad;
    return submit([=]() -> cudaError_t {
      // Checked again when a graph replays it: the buffers may be gone.
      if (cudaError_t bad = check_copy(dst, src, bytes, kind)) return bad;
      if (bytes != 0) std::memmove(dst, src, bytes);
      return cudaSuccess;
    });
  });
}

namespace {

// memset stores value converted to unsigned char, so 0x1FF fills with 0xFF. Zero bytes succeed for
// any pointer.
cudaError_t memset_now(void* pointer, int value, size_t bytes) {
  if (bytes == 0) return cudaSuccess;
  if (!is_device_range(pointer, bytes)) return cudaErrorInvalidValue;
  std::memset(pointer, value, bytes);
  return cudaSuccess;
}

}  // namespace

cudaError_t cudaMemset(void* pointer, int value, size_t bytes) {
  return run_call("cudaMemset", Needs::device, [&] {
    if (cudaError_t refused = refuse_during_capture()) return refused;
    return memset_now(pointer, value, bytes);
  });
}

cudaError_t cudaMemsetAsync(void* pointer, int value, size_t bytes, cudaStream_t stream) {
  return run_call("cudaMemsetAsync", Needs::device, [&] {
    if (!is_known_stream(stream)) return cudaErrorInvalidResourceHandle;
    // The same range test as in memset_now, done up front so the caller sees a bad range from this
    // call.
    if (bytes != 0 && !is_device_range(pointer, bytes)) return cudaErrorInvalidValue;
    return submit([=] { return memset_now(pointer, value, bytes); });
  });
}

cudaError_t cudaMemGetInfo(size_t* free_bytes, size_t* total_bytes) {
  return run_call("cudaMemGetInfo", Needs::device, [&] {
    if (free_bytes == nullptr || total_bytes == nullptr) return cudaErrorInvalidValue;
    if (cudaError_t refused = refuse_during_capture()) return refused;
    const size_t capacity = RuntimeState::instance().facts.memory_capacity;
    const size_t live = MemoryRegistry::instance().live_bytes();
    *total_bytes = capacity;
    *free_bytes = live < capacity ? capacity - live : 0;
    return cudaSuccess;
  });
}
