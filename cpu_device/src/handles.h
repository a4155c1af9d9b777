// Live events, graphs and executable graphs, so that a handle can be
// checked before use and leaks can be counted.
#pragma once

#include <cuda_runtime_api.h>

#include <chrono>
#include <mutex>
#include <set>
#include <vector>

#include "stream_queue.h"

// recorded is set only by a recording outside a capture, and recorded_in_capture only by one
// inside. when has meaning only while recorded is true.
struct CUevent_st {
  bool recorded = false;
  bool recorded_in_capture = false;
  std::chrono::steady_clock::time_point when;
};

struct CUgraph_st {
  std::vector<cpu_device::detail::StreamWork> nodes;
};

struct CUgraphExec_st {
  std::vector<cpu_device::detail::StreamWork> nodes;
};

namespace cpu_device::detail {

template <typename Handle>
class HandleSet {
 public:
  // Each handle is owned by the set from here until destroy deletes it.
  Handle* create() {
    std::lock_guard<std::mutex> lock(mutex_);
    Handle* handle = new Handle();
    live_.insert(handle);
    return handle;
  }
  bool is_live(const Handle* handle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the address is compared, so a dangling or arbitrary pointer can be tested without being
    // read.
    return live_.count(const_cast<Handle*>(handle)) != 0;
  }
  bool destroy(Handle* handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Erasing before deleting makes a repeated destroy return false instead of deleting twice.
    if (live_.erase(handle) == 0) return false;
    delete handle;
    return true;
  }
  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::set<Handle*> live_;
};

HandleSet<CUevent_st>& live_events();
HandleSet<CUgraph_st>& live_graphs();
HandleSet<CUgraphExec_st>& live_graph_execs();

}  // namespace cpu_device::detail
