// Stream capture of a run of enqueued work into an executable CUDA Graph,
// leaving nothing behind when a step fails.
#pragma once

#include <cuda_runtime_api.h>

#include <functional>

namespace tavik {

struct CaptureLabels {
  const char* begin;
  const char* end;
  const char* instantiate;
};

struct CapturedGraph {
  cudaGraph_t graph = nullptr;
  cudaGraphExec_t exec = nullptr;
};

// Captures what `enqueue` puts on `stream` in the thread-local mode and
// instantiates it with flags 0. On any failure the capture is ended, so
// that later releases are not refused, and what was made is destroyed.
CapturedGraph capture_graph(cudaStream_t stream, const std::function<void()>& enqueue,
                            const CaptureLabels& labels);

}  // namespace tavik
