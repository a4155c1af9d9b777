// Process-wide state of the CPU device and the bookkeeping every runtime
// call goes through: call counts, injected faults, the sticky error, the
// per-thread last error, the absent-device switch and the run order.
#pragma once

#include <cuda_runtime_api.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cpu_device/control.h"

namespace cpu_device::detail {

struct Fault {
  std::string function;
  std::uint64_t fires_at_call;  // absolute call number of that function
  cudaError_t status;
};

class RuntimeState {
 public:
  static RuntimeState& instance();

  std::mutex mutex;
  DeviceFacts facts;
  DeviceFacts facts_from_environment;
  RunOrder run_order = RunOrder::forward;
  RunOrder run_order_from_environment = RunOrder::forward;
  std::map<std::string, std::uint64_t> calls;
  std::uint64_t total_calls = 0;
  std::vector<Fault> faults;
  bool trace_enabled = false;
  std::vector<LaunchRecord> trace;
  // The first error of the sticky class, injected or detected: it spoils
  // the context, as on a GPU, and every later call that needs the device
  // returns it.
  cudaError_t sticky_error = cudaSuccess;
  std::string report_path;
  AfterLaunchHook after_launch_hook;

 private:
  RuntimeState();
};

enum class Needs { nothing, device };

// The errors the runtime documents as leaving the process unusable (an
// illegal address, a failed or timed-out kernel, a device-side assert...).
bool is_sticky_error(cudaError_t status);

// Counts the call; returns the sticky error, the injected fault or the
// absent-device status when the call must fail, else cudaSuccess. An
// injected fault of the sticky class becomes the sticky error.
cudaError_t begin_call(const char* function, Needs needs = Needs::device);

// Records a failure as this thread's last error (and as the sticky error
// when it is of that class) and returns the status.
cudaError_t finish_call(cudaError_t status);

// Runs one runtime call: bookkeeping, then `body` unless the call fails first.
template <typename Body>
cudaError_t run_call(const char* function, Needs needs, Body&& body) {
  cudaError_t status = begin_call(function, needs);
  if (status == cudaSuccess) status = body();
  return finish_call(status);
}

// cudaSuccess while the context is sound.
cudaError_t sticky_error();

// The order blocks and threads run in now.
RunOrder run_order();

// This thread's last error (cudaGetLastError / cudaPeekAtLastError).
cudaError_t& last_error();

}  // namespace cpu_device::detail
