// Stream capture into graphs, instantiation and replay. A graph keeps its
// nodes (launch closures with their arguments and grids copied by value).
#include <utility>

#include "handles.h"
#include "runtime_state.h"

using namespace cpu_device::detail;

namespace cpu_device::detail {

// Both sets are kept in never-destroyed statics, the same way as the event set.
HandleSet<CUgraph_st>& live_graphs() {
  static auto* graphs = new HandleSet<CUgraph_st>();
  return *graphs;
}

HandleSet<CUgraphExec_st>& live_graph_execs() {
  static auto* execs = new HandleSet<CUgraphExec_st>();
  return *execs;
}

}  // namespace cpu_device::detail

cudaError_t cudaStreamBeginCapture(cudaStream_t stream, cudaStreamCaptureMode mode) {
  return run_call("cudaStreamBeginCapture", Needs::device, [&] {
    if (!is_known_stream(stream)) return cudaErrorInvalidResourceHandle;
    // Only the mode the program uses is modelled.
    if (mode != cudaStreamCaptureModeThreadLocal) return cudaErrorNotSupported;
    Capture& capture = thread_capture();
    // A second begin without an end is refused and leaves the running capture as it is. The stream
    // is only checked, not stored, so any known stream can end the capture.
    if (capture.active) return cudaErrorIllegalState;
    capture = Capture{};
    capture.active = true;
    return cudaSuccess;
  });
}

cudaError_t cudaStreamEndCapture(cudaStream_t stream, cudaGraph_t* graph) {
  return run_call("cudaStreamEndCapture", Needs::device, [&] {
    if (!is_known_stream(stream)) return cudaErrorInvalidResourceHandle;
    if (graph == nullptr) return cudaErrorInvalidValue;
    Capture& capture = thread_capture();
    if (!capture.active) return cudaErrorIllegalState;
    // The nodes are taken and the capture is reset before the invalidated check. A failed end
    // therefore still stops the capture and leaves *graph null.
    const bool invalidated = capture.invalidated;
    std::vector<StreamWork> nodes = std::move(capture.nodes);
    capture = Capture{};
    *graph = nullptr;
    if (invalidated) return cudaErrorStreamCaptureInvalidated;
    *graph = live_graphs().create();
    (*graph)->nodes = std::move(nodes);
    return cudaSuccess;
  });
}

cudaError_t cudaGraphInstantiate(cudaGraphExec_t* exec, cudaGraph_t graph,
                                 unsigned long long /*flags*/) {
  return run_call("cudaGraphInstantiate", Needs::device, [&] {
    if (exec == nullptr) return cudaErrorInvalidValue;
    // An unknown graph gives cudaErrorInvalidValue, not the invalid-handle status used for streams
    // and events.
    if (!live_graphs().is_live(graph)) return cudaErrorInvalidValue;
    *exec = live_graph_execs().create();
    (*exec)->nodes = graph->nodes;
    return cudaSuccess;
  });
}

cudaError_t cudaGraphLaunch(cudaGraphExec_t exec, cudaStream_t stream) {
  return run_call("cudaGraphLaunch", Needs::device, [&] {
    if (!live_graph_execs().is_live(exec) || !is_known_stream(stream)) {
      return cudaErrorInvalidResourceHandle;
    }
    // The closure holds its own copy of the nodes, so destroying the exec after launching does not
    // touch queued work. The first failing node stops the replay, and its status is returned.
    return submit([nodes = exec->nodes]() -> cudaError_t {
      for (const StreamWork& node : nodes) {
        if (cudaError_t status = node()) return status;
      }
      return cudaSuccess;
    });
  });
}

cudaError_t cudaGraphExecDestroy(cudaGraphExec_t exec) {
  return run_call("cudaGraphExecDestroy", Needs::device, [&] {
    return live_graph_execs().destroy(exec) ? cudaSuccess : cudaErrorInvalidValue;
  });
}

cudaError_t cudaGraphDestroy(cudaGraph_t graph) {
  return run_call("cudaGraphDestroy", Needs::device, [&] {
    return live_graphs().destroy(graph) ? cudaSuccess : cudaErrorInvalidValue;
  });
}
