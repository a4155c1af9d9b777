/*
 * Records the work one stream enqueues into a CUDA graph and instantiates it; a failure at any
 * step ends the open capture and destroys any graph made before the error is rethrown.
 */
#include "engine/graph_capture.h"

#include "app/cuda_check.h"

namespace tavik {

namespace {

// Ends a capture still open on `stream` and destroys its graph; statuses
// are ignored.
void end_open_capture(cudaStream_t stream) {
  cudaStreamCaptureStatus status = cudaStreamCaptureStatusNone;
  const cudaError_t queried = cudaStreamIsCapturing(stream, &status);
  ignore_release_status(queried);
  // A failed query or a stream not capturing leaves nothing to end.
  if (queried != cudaSuccess || status == cudaStreamCaptureStatusNone) return;
  cudaGraph_t graph = nullptr;
  const cudaError_t ended = cudaStreamEndCapture(stream, &graph);
  ignore_release_status(ended);
  if (ended == cudaSuccess && graph != nullptr) ignore_release_status(cudaGraphDestroy(graph));
}

}  // namespace

CapturedGraph capture_graph(cudaStream_t stream, const std::function<void()>& enqueue,
                            const CaptureLabels& labels) {
  cuda_check(cudaStreamBeginCapture(stream, cudaStreamCaptureModeThreadLocal), labels.begin);
  try {
    // Any exception from enqueue, including a failed status check inside it, ends the capture
    // before it propagates.
    enqueue();
  } catch (...) {
    end_open_capture(stream);
    throw;
  }
  CapturedGraph captured;
  const cudaError_t ended = cudaStreamEndCapture(stream, &captured.graph);
  if (ended != cudaSuccess) {
    if (captured.graph != nullptr) ignore_release_status(cudaGraphDestroy(captured.graph));
    // A failed end may still leave the stream capturing or return a partial graph; both are
    // cleared before cuda_check throws with labels.end.
    end_open_capture(stream);
    cuda_check(ended, labels.end);
  }
  const cudaError_t instantiated = cudaGraphInstantiate(&captured.exec, captured.graph, 0);
  // On success the caller owns both graph and exec; on failure only the graph existed and it is
  // destroyed before the throw.
  if (instantiated != cudaSuccess) ignore_release_status(cudaGraphDestroy(captured.graph));
  cuda_check(instantiated, labels.instantiate);
  return captured;
}

}  // namespace tavik
