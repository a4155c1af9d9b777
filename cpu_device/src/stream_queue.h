// The per-thread default stream. Work runs at once, in order, on the calling
// thread (blocks spread over the workers); while the stream is being
// captured, work is recorded into the capture instead.
#pragma once

#include <cuda_runtime_api.h>

#include <functional>
#include <vector>

namespace cpu_device::detail {

// One unit of stream work; returns its status when it runs.
using StreamWork = std::function<cudaError_t()>;

struct Capture {
  bool active = false;
  bool invalidated = false;
  std::vector<StreamWork> nodes;
};

// Capture state of this thread's per-thread default stream.
Capture& thread_capture();

// Stream 0 and cudaStreamPerThread name the same stream; nothing else exists.
bool is_known_stream(cudaStream_t stream);

// Runs `work` now or records it; returns its status (or the capture's).
cudaError_t submit(StreamWork work);

// For calls a capturing stream does not permit: invalidates the capture and
// returns cudaErrorStreamCaptureUnsupported, or cudaSuccess when no capture
// is open.
cudaError_t refuse_during_capture();

}  // namespace cpu_device::detail
