// Events: time stamps taken on the host clock when the stream reaches them.
#include "handles.h"
#include "runtime_state.h"

using namespace cpu_device::detail;

namespace cpu_device::detail {

// The set is created on the heap and reached through a function-local static, so it is never
// destroyed and stays usable from exit handlers and late destroy calls.
HandleSet<CUevent_st>& live_events() {
  static auto* events = new HandleSet<CUevent_st>();
  return *events;
}

}  // namespace cpu_device::detail

cudaError_t cudaEventCreate(cudaEvent_t* event) {
  return run_call("cudaEventCreate", Needs::device, [&] {
    if (event == nullptr) return cudaErrorInvalidValue;
    *event = live_events().create();
    return cudaSuccess;
  });
}

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
  return run_call("cudaEventRecord", Needs::device, [&] {
    // An unknown stream is refused with the same status as a stale or destroyed event.
    if (!live_events().is_live(event) || !is_known_stream(stream)) {
      return cudaErrorInvalidResourceHandle;
    }
    // Recording inside a capture leaves recorded and when untouched, and submits a no-op in place
    // of a time stamp.
    if (thread_capture().active) {
      // Such an event orders work inside the graph; it is never timed.
      event->recorded_in_capture = true;
      return submit([] { return cudaSuccess; });
    }
    // Outside a capture the stamp is the host time of this call. Recording again overwrites it and
    // clears a mark left by an earlier recording inside a capture.
    event->recorded = true;
    event->recorded_in_capture = false;
    event->when = std::chrono::steady_clock::now();
    return cudaSuccess;
  });
}

cudaError_t cudaEventSynchronize(cudaEvent_t event) {
  return run_call("cudaEventSynchronize", Needs::device, [&] {
    if (!live_events().is_live(event)) return cudaErrorInvalidResourceHandle;
    // Nothing is waited for. Any live event passes, recorded or not, unless its last recording was
    // inside a capture.
    if (event->recorded_in_capture) return cudaErrorCapturedEvent;
    return cudaSuccess;
  });
}

cudaError_t cudaEventElapsedTime(float* milliseconds, cudaEvent_t start, cudaEvent_t stop) {
  return run_call("cudaEventElapsedTime", Needs::device, [&] {
    if (milliseconds == nullptr) return cudaErrorInvalidValue;
    if (!live_events().is_live(start) || !live_events().is_live(stop)) {
      return cudaErrorInvalidResourceHandle;
    }
    if (start->recorded_in_capture || stop->recorded_in_capture) return cudaErrorCapturedEvent;
    if (!start->recorded || !stop->recorded) return cudaErrorInvalidResourceHandle;
    // Example: if stop was stamped 2.5 ms after start, the result is 2.5. If stop was stamped
    // before start, the result is negative.
    const std::chrono::duration<float, std::milli> elapsed = stop->when - start->when;
    *milliseconds = elapsed.count();
    return cudaSuccess;
  });
}

cudaError_t cudaEventDestroy(cudaEvent_t event) {
  return run_call("cudaEventDestroy", Needs::device, [&] {
    // destroy is false for an unknown or already destroyed handle, so a second destroy reports an
    // invalid handle.
    return live_events().destroy(event) ? cudaSuccess : cudaErrorInvalidResourceHandle;
  });
}
