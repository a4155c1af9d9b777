// Settings and inspection of the CPU device.
#include "cpu_device/control.h"

#include <utility>

#include "handles.h"
#include "memory_registry.h"
#include "runtime_state.h"
#include "worker_pool.h"

namespace cpu_device {

using detail::RuntimeState;

// Returns a copy taken under the state mutex, so the caller never reads facts while another thread
// is setting them.
DeviceFacts device_facts() {
  RuntimeState& state = RuntimeState::instance();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.facts;
}

// The new facts show in later cudaGetDeviceProperties and version calls. reset_for_test puts back
// the ones read from the environment.
void set_device_facts(const DeviceFacts& facts) {
  RuntimeState& state = RuntimeState::instance();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.facts = facts;
}

// These counts come from the memory registry and the handle sets, not from RuntimeState, so they
// are read without its mutex.
std::size_t live_buffer_count() { return detail::MemoryRegistry::instance().live_count(); }
std::size_t live_buffer_bytes() { return detail::MemoryRegistry::instance().live_bytes(); }
std::size_t live_event_count() { return detail::live_events().size(); }
std::size_t live_graph_count() { return detail::live_graphs().size(); }
std::size_t live_graph_exec_count() { return detail::live_graph_execs().size(); }

// find, not operator[], so asking about a function never called returns 0 without adding an entry.
std::uint64_t call_count(const std::string& function) {
  RuntimeState& state = RuntimeState::instance();
  std::lock_guard<std::mutex> lock(state.mutex);
  auto it = state.calls.find(function);
  return it == state.calls.end() ? 0 : it->second;
}

std::uint64_t total_call_count() {
  RuntimeState& state = RuntimeState::instance();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.total_calls;
}

// Faults go too, because each one stores an absolute call number. Once the counts restart from
// zero, that number would no longer point at the call it was meant for.
void reset_call_counts() {
  RuntimeState& state = RuntimeState::instance();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.calls.clear();
  state.total_calls = 0;
  state.faults.clear();
}

// Turns "n-th call from now" into an absolute count. For example, with 3 calls so far and nth_call
// 2, the fault targets call 5. operator[] adds a zero entry for a function not yet called.
void inject_fault(const std::string& function, std::uint64_t nth_call, cudaError_t status) {
  RuntimeState& state = RuntimeState::instance();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.faults.push_back({function, state.calls[function] + nth_call, status});
}

void clear_faults() {
  RuntimeState& state = RuntimeState::instance();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.faults.clear();
}

void set_launch_trace(bool enabled) {
  RuntimeState& state = RuntimeState::instance();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.trace_enabled = enabled;
}

// Returns a copy, so the caller can inspect it while launches on other threads keep appending.
std::vector<LaunchRecord> launch_trace() {
  RuntimeState& state = RuntimeState::instance();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.trace;
}

void clear_launch_trace() {
  RuntimeState& state = RuntimeState::instance();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.trace.clear();
}

void set_after_launch_hook(AfterLaunchHook hook) {
  RuntimeState& state = RuntimeState::instance();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.after_launch_hook = std::move(hook);
}

void set_worker_count(unsigned workers) { detail::set_pool_size(workers); }
unsigned worker_count() { return detail::pool_size(); }

void set_run_order(RunOrder order) {
  RuntimeState& state = RuntimeState::instance();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.run_order = order;
}

// Only the shared state is changed under the lock. The last error and the capture record are reset
// by their own accessors afterwards. Live buffers, events, graphs and the worker count are left
// alone.
void reset_for_test() {
  RuntimeState& state = RuntimeState::instance();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.faults.clear();
    state.trace.clear();
    state.trace_enabled = false;
    state.calls.clear();
    state.total_calls = 0;
    state.sticky_error = cudaSuccess;
    state.after_launch_hook = nullptr;
    state.facts = state.facts_from_environment;
    state.run_order = state.run_order_from_environment;
  }
  detail::last_error() = cudaSuccess;
  detail::thread_capture() = detail::Capture{};
}

// Counts, faults, the trace and the hook stay as they are; only the two error slots are cleared.
void clear_sticky_error() {
  RuntimeState& state = RuntimeState::instance();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.sticky_error = cudaSuccess;
  }
  detail::last_error() = cudaSuccess;
}

}  // namespace cpu_device
