/*
 * Process-wide runtime state is built once from environment variables and consulted around runtime
 * calls. The constructor reads device presence, memory capacity, block run order, scheduled faults
 * and a report path, and ends the process on malformed values. begin_call counts the call, fires
 * any fault scheduled for that function's nth call, and decides whether a latched sticky error or
 * an absent device cuts the call short. finish_call stores a failure as the thread's last error
 * and latches the first sticky one. With a report path set, an exit handler writes the call counts
 * and the live buffer, event and graph counts.
 */
#include "runtime_state.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

namespace cpu_device::detail {

namespace {

// Malformed settings end the process with one line: this runs while a static
// is being initialised, where an abort would leave a core dump and no reason.
[[noreturn]] void refuse(const char* variable, const char* what, const std::string& text,
                         const char* wanted) {
  std::fprintf(stderr, "cpu_device: bad %s %s '%s' (want %s)\n", variable, what, text.c_str(),
               wanted);
  // _Exit runs no atexit handlers or static destructors.
  std::_Exit(EXIT_FAILURE);
}

// Digits only: no sign, no blanks, no suffix.
std::optional<std::uint64_t> decimal(const std::string& text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // Example: "12" gives 12, while "", "-1", " 12", "12k" and values too large for 64 bits are
  // rejected.
  if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  // Empty parts are kept: "a,,b" gives a, an empty part and b, and a trailing separator adds an
  // empty last part.
  for (std::size_t start = 0;;) {
    const std::size_t stop = text.find(separator, start);
    parts.push_back(text.substr(start, stop - start));
    if (stop == std::string::npos) return parts;
    start = stop + 1;
  }
}

// function:n:status, where the function name may itself hold colons.
Fault parse_fault(const std::string& item) {
  const std::vector<std::string> fields = split(item, ':');
  if (fields.size() >= 3) {
    const std::string& nth_text = fields[fields.size() - 2];
    const std::string& status_text = fields.back();
    // Example: "ns::f:3:2" splits into five fields. n is 3, status is 2, and the function is the
    // first 9 - 1 - 1 - 2 = 5 characters, "ns::f".
    const std::string function =
        item.substr(0, item.size() - nth_text.size() - status_text.size() - 2);
    const std::optional<std::uint64_t> nth = decimal(nth_text);
    const std::optional<std::uint64_t> status = decimal(status_text);
    // Zero for n or for status, or a status above cudaErrorUnknown, refuses the item.
    if (!function.empty() && nth && *nth != 0 && status && *status != 0 &&
        *status <= cudaErrorUnknown) {
      return {function, *nth, static_cast<cudaError_t>(*status)};
    }
  }
  const std::string wanted =
      "function:n:status, n from 1, status from 1 to " + std::to_string(cudaErrorUnknown);
  refuse("CPU_DEVICE_FAULT", "item", item, wanted.c_str());
}

// CPU_DEVICE_FAULT=function:n:status[,function:n:status...]
std::vector<Fault> parse_faults(const std::string& text) {
  std::vector<Fault> faults;
  for (const std::string& item : split(text, ',')) faults.push_back(parse_fault(item));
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
    // Any nonempty value other than "0" marks the device absent, and "0" marks it present. Unset
    // or empty keeps the default.
    facts.present = std::strcmp(absent, "0") == 0;
  }
  if (const char* bytes = std::getenv("CPU_DEVICE_MEMORY_BYTES"); bytes != nullptr && *bytes) {
    const std::optional<std::uint64_t> capacity = decimal(bytes);
    // A capacity of 0 is accepted, and it makes every nonzero cudaMalloc fail.
    if (!capacity) refuse("CPU_DEVICE_MEMORY_BYTES", "value", bytes, "a decimal number of bytes");
    facts.memory_capacity = *capacity;
  }
  // Taken after presence and capacity are settled and before any other setting is read.
  facts_from_environment = facts;
  if (const char* order = std::getenv("CPU_DEVICE_ORDER"); order != nullptr && *order) {
    // Only forward and reverse are accepted. forward leaves run_order at its default.
    if (std::strcmp(order, "reverse") == 0) {
      run_order = RunOrder::reverse;
    } else if (std::strcmp(order, "forward") != 0) {
      refuse("CPU_DEVICE_ORDER", "value", order, "forward or reverse");
    }
  }
  run_order_from_environment = run_order;
  if (const char* faults_text = std::getenv("CPU_DEVICE_FAULT");
      faults_text != nullptr && *faults_text) {
    faults = parse_faults(faults_text);
  }
  if (const char* report = std::getenv("CPU_DEVICE_REPORT"); report != nullptr && *report) {
    report_path = report;
    // The constructor runs once through instance, so the handler is registered at most once.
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
  // This also makes malformed settings end the process at startup rather than at the first runtime
  // call.
  const char* report = std::getenv("CPU_DEVICE_REPORT");
  if (report != nullptr && *report) RuntimeState::instance();
  return true;
}();

}  // namespace

cudaError_t& last_error() {
  // Kept per thread. Each failing call overwrites it, and successful calls leave it alone.
  thread_local cudaError_t status = cudaSuccess;
  return status;
}

// The statuses listed here latch into sticky_error. Every other status affects only the call that
// returns it.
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
  // The count includes the call being begun, so n in a fault counts from 1 per function. Example:
  // cudaMalloc:2:s fires on the second cudaMalloc call, with status s.
  const std::uint64_t call_number = ++state.calls[function];
  ++state.total_calls;
  cudaError_t injected = cudaSuccess;
  for (auto it = state.faults.begin(); it != state.faults.end(); ++it) {
    if (it->function == function && it->fires_at_call == call_number) {
      injected = it->status;
      // A fired fault is removed, so each entry fires at most once.
      state.faults.erase(it);
      break;
    }
  }
  // An injected sticky status latches like a real one, and only the first sticky status is kept.
  if (state.sticky_error == cudaSuccess && is_sticky_error(injected)) {
    state.sticky_error = injected;
  }
  // Precedence is the latched sticky error, then the injected fault, then the missing device. A
  // call with any other Needs value skips the sticky and presence checks and sees only injected
  // faults.
  if (needs == Needs::device && state.sticky_error != cudaSuccess) return state.sticky_error;
  if (injected != cudaSuccess) return injected;
  if (needs == Needs::device && !state.facts.present) return cudaErrorNoDevice;
  return cudaSuccess;
}

cudaError_t finish_call(cudaError_t status) {
  // Success leaves last_error unchanged.
  if (status == cudaSuccess) return status;
  last_error() = status;
  if (is_sticky_error(status)) {
    RuntimeState& state = RuntimeState::instance();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Keeps the first sticky status even when several threads fail at once.
    if (state.sticky_error == cudaSuccess) state.sticky_error = status;
  }
  return status;
}

cudaError_t sticky_error() {
  RuntimeState& state = RuntimeState::instance();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.sticky_error;
}

RunOrder run_order() {
  RuntimeState& state = RuntimeState::instance();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.run_order;
}

}  // namespace cpu_device::detail
