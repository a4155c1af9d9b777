#include "runtime_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace cpu_device::detail {

namespace {

std::uint64_t parse_count(const char* text, const char* variable) {
  char* end = nullptr;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') {
    std::fprintf(stderr, "cpu_device: bad %s value '%s'\n", variable, text);
    std::abort();
  }
  return value;
}

// CPU_DEVICE_FAULT=function:nth:status[,function:nth:status...]
std::vector<Fault> parse_faults(const std::string& text) {
  std::vector<Fault> faults;
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    const size_t first = item.find(':');
    const size_t second = item.find(':', first == std::string::npos ? first : first + 1);
    if (first == std::string::npos || second == std::string::npos) {
      std::fprintf(stderr, "cpu_device: bad CPU_DEVICE_FAULT item '%s'\n", item.c_str());
      std::abort();
    }
    const std::string nth = item.substr(first + 1, second - first - 1);
    const std::string status = item.substr(second + 1);
    faults.push_back({item.substr(0, first), parse_count(nth.c_str(), "CPU_DEVICE_FAULT"),
                      static_cast<cudaError_t>(parse_count(status.c_str(), "CPU_DEVICE_FAULT"))});
  }
  return faults;
}

void write_report() {
  RuntimeState& state = RuntimeState::instance();
  if (state.report_path.empty()) return;
  std::ofstream out(state.report_path);
  out << "total_calls " << state.total_calls << "\n";
  for (const auto& [function, count] : state.calls)
    out << "calls " << function << " " << count << "\n";
  out << "live_buffers " << live_buffer_count() << "\n";
  out << "live_buffer_bytes " << live_buffer_bytes() << "\n";
  out << "live_events " << live_event_count() << "\n";
  out << "live_graphs " << live_graph_count() << "\n";
  out << "live_graph_execs " << live_graph_exec_count() << "\n";
}

}  // namespace

RuntimeState::RuntimeState() {
  if (const char* absent = std::getenv("CPU_DEVICE_ABSENT"); absent != nullptr && *absent != '\0') {
    facts.present = std::strcmp(absent, "0") == 0;
  }
  if (const char* bytes = std::getenv("CPU_DEVICE_MEMORY_BYTES"); bytes != nullptr && *bytes) {
    facts.memory_capacity = parse_count(bytes, "CPU_DEVICE_MEMORY_BYTES");
  }
  facts_from_environment = facts;
  if (const char* faults_text = std::getenv("CPU_DEVICE_FAULT"); faults_text != nullptr) {
    faults = parse_faults(faults_text);
  }
  if (const char* report = std::getenv("CPU_DEVICE_REPORT"); report != nullptr && *report) {
    report_path = report;
    std::atexit(write_report);
  }
}

RuntimeState& RuntimeState::instance() {
  // Never destroyed, so that the exit report and late release calls still find it.
  static RuntimeState* state = new RuntimeState();
  return *state;
}

namespace {

// A run that makes no runtime call still writes its report.
const bool g_report_registered = [] {
  const char* report = std::getenv("CPU_DEVICE_REPORT");
  if (report != nullptr && *report) RuntimeState::instance();
  return true;
}();

}  // namespace

cudaError_t& last_error() {
  thread_local cudaError_t status = cudaSuccess;
  return status;
}

bool is_sticky_error(cudaError_t status) {
  switch (status) {
    case cudaErrorContained:
    case cudaErrorIllegalAddress:
    case cudaErrorLaunchTimeout:
    case cudaErrorAssert:
    case cudaErrorHardwareStackError:
    case cudaErrorIllegalInstruction:
    case cudaErrorMisalignedAddress:
    case cudaErrorInvalidAddressSpace:
    case cudaErrorInvalidPc:
    case cudaErrorLaunchFailure:
    case cudaErrorTensorMemoryLeak:
    case cudaErrorMpsClientTerminated:
    case cudaErrorExternalDevice:
      return true;
    default:
      return false;
  }
}

cudaError_t begin_call(const char* function, Needs needs) {
  RuntimeState& state = RuntimeState::instance();
  std::lock_guard<std::mutex> lock(state.mutex);
  const std::uint64_t call_number = ++state.calls[function];
  ++state.total_calls;
  cudaError_t injected = cudaSuccess;
  for (auto it = state.faults.begin(); it != state.faults.end(); ++it) {
    if (it->function == function && it->fires_at_call == call_number) {
      injected = it->status;
      state.faults.erase(it);
      break;
    }
  }
  if (state.sticky_error == cudaSuccess && is_sticky_error(injected)) {
    state.sticky_error = injected;
  }
  if (needs == Needs::device && state.sticky_error != cudaSuccess) return state.sticky_error;
  if (injected != cudaSuccess) return injected;
  if (needs == Needs::device && !state.facts.present) return cudaErrorNoDevice;
  return cudaSuccess;
}

cudaError_t finish_call(cudaError_t status) {
  if (status == cudaSuccess) return status;
  last_error() = status;
  if (is_sticky_error(status)) {
    RuntimeState& state = RuntimeState::instance();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.sticky_error == cudaSuccess) state.sticky_error = status;
  }
  return status;
}

cudaError_t sticky_error() {
  RuntimeState& state = RuntimeState::instance();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.sticky_error;
}

}  // namespace cpu_device::detail
