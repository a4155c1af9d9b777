/*
 * Runs the per-thread default stream. Submitted work runs at once on the calling thread, unless
 * this thread has an open capture; then the work is appended to the capture's nodes instead. The
 * synchronize calls have nothing to wait for, so during a capture they only refuse it, which also
 * invalidates the capture. All the stream calls go through run_call, so call counting, injected
 * faults and the sticky error apply to them. The two last-error readers call begin_call alone, so
 * their own result is never stored as a last error.
 */
#include "stream_queue.h"

#include <utility>

#include "runtime_state.h"

namespace cpu_device::detail {

Capture& thread_capture() {
  // thread_local gives each thread its own capture, just as each thread has its own per-thread
  // default stream.
  thread_local Capture capture;
  return capture;
}

bool is_known_stream(cudaStream_t stream) {
  return stream == nullptr || stream == cudaStreamPerThread;
}

cudaError_t submit(StreamWork work) {
  Capture& capture = thread_capture();
  if (capture.active) {
    // Once a capture is invalidated, the work is neither recorded nor run.
    if (capture.invalidated) return cudaErrorStreamCaptureInvalidated;
    capture.nodes.push_back(std::move(work));
    return cudaSuccess;
  }
  // Outside a capture, the work's own status comes back to the caller, for example
  // cudaErrorIllegalAddress from a range check.
  return work();
}

cudaError_t refuse_during_capture() {
  Capture& capture = thread_capture();
  if (!capture.active) return cudaSuccess;
  // The flag stays set for the rest of the capture, so every later submit fails.
  capture.invalidated = true;
  return cudaErrorStreamCaptureUnsupported;
}

}  // namespace cpu_device::detail

using namespace cpu_device::detail;

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
  return run_call("cudaStreamSynchronize", Needs::device, [&] {
    if (!is_known_stream(stream)) return cudaErrorInvalidResourceHandle;
    // Work has already run when it was enqueued.
    return refuse_during_capture();
  });
}

cudaError_t cudaDeviceSynchronize() {
  return run_call("cudaDeviceSynchronize", Needs::device, [] { return refuse_during_capture(); });
}

cudaError_t cudaStreamIsCapturing(cudaStream_t stream, cudaStreamCaptureStatus* status) {
  return run_call("cudaStreamIsCapturing", Needs::device, [&] {
    if (!is_known_stream(stream)) return cudaErrorInvalidResourceHandle;
    if (status == nullptr) return cudaErrorInvalidValue;
    const Capture& capture = thread_capture();
    *status = !capture.active       ? cudaStreamCaptureStatusNone
              : capture.invalidated ? cudaStreamCaptureStatusInvalidated
                                    : cudaStreamCaptureStatusActive;
    return cudaSuccess;
  });
}

// A sticky error is every thread's last error, and reading it does not
// clear it; anything else is cleared by cudaGetLastError.
cudaError_t cudaGetLastError() {
  // An injected fault is returned without reading or clearing the stored last error.
  if (cudaError_t injected = begin_call("cudaGetLastError", Needs::nothing); injected) {
    return injected;
  }
  const cudaError_t sticky = sticky_error();
  cudaError_t& status = last_error();
  // Example: with no sticky error and cudaErrorInvalidValue stored, the call returns that status
  // and resets the stored error to cudaSuccess. With a sticky error, the stored value is set to
  // the sticky error, so later reads see it again.
  const cudaError_t result = sticky != cudaSuccess ? sticky : status;
  status = sticky;
  return result;
}

cudaError_t cudaPeekAtLastError() {
  if (cudaError_t injected = begin_call("cudaPeekAtLastError", Needs::nothing); injected) {
    return injected;
  }
  const cudaError_t sticky = sticky_error();
  return sticky != cudaSuccess ? sticky : last_error();
}
