// Settings and inspection of the CPU device, for tests and for runs of
// tavik-cpu. None of this exists on a real GPU.
//
// Environment variables read once at start-up (all optional):
//   CPU_DEVICE_ABSENT=1          no device: the first runtime call that needs
//                                one fails with cudaErrorNoDevice
//   CPU_DEVICE_MEMORY_BYTES=N    device capacity (default 8 GiB)
//   CPU_DEVICE_WORKERS=N         OS threads that run blocks (default: the
//                                cores, at most 4)
//   CPU_DEVICE_FAULT=fn:n:code   fail the n-th call of runtime function fn
//                                (1-based) with status code; several faults
//                                are separated by commas. fn is all before
//                                the last two fields, so it may hold colons
//                                (cub::DeviceScan::InclusiveScan)
//   CPU_DEVICE_REPORT=path       at exit, write call counts and live resource
//                                counts to path, one "name value" per line
//   CPU_DEVICE_ORDER=order       forward (the default) or reverse: run the
//                                blocks of a grid, and the threads of a
//                                block in every phase, last to first
// A malformed CPU_DEVICE_MEMORY_BYTES, CPU_DEVICE_FAULT or CPU_DEVICE_ORDER
// ends the process with one line on standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cpu_device/builtins.h"
#include "cuda_runtime_api.h"

namespace cpu_device {

struct DeviceFacts {
  bool present = true;
  int major = 8;
  int minor = 6;
  int multiprocessor_count = 84;
  unsigned char uuid[16] = {0x54, 0x41, 0x56, 0x49, 0x4b, 0x2d, 0x43, 0x50,
                            0x55, 0x2d, 0x44, 0x45, 0x56, 0x49, 0x43, 0x45};
  int driver_version = 13000;
  int runtime_version = 13000;
  std::size_t memory_capacity = std::size_t{8} << 30;
};

DeviceFacts device_facts();
void set_device_facts(const DeviceFacts& facts);

// Resources alive now.
std::size_t live_buffer_count();
std::size_t live_buffer_bytes();
std::size_t live_event_count();
std::size_t live_graph_count();
std::size_t live_graph_exec_count();

// Calls of runtime functions by name ("cudaMalloc", "cub::DeviceScan::InclusiveScan"...).
std::uint64_t call_count(const std::string& function);
std::uint64_t total_call_count();
void reset_call_counts();

// Fail the n-th call (1-based, counted from now) of `function` with `status`.
void inject_fault(const std::string& function, std::uint64_t nth_call, cudaError_t status);
void clear_faults();

struct LaunchRecord {
  std::string kernel;
  dim3 grid;
  dim3 block;
};
void set_launch_trace(bool enabled);
std::vector<LaunchRecord> launch_trace();
void clear_launch_trace();

// Called after every kernel run (direct or replayed) with the kernel's name
// and its pointer arguments in order, so a test can corrupt device memory
// between two stages. Empty: none.
using AfterLaunchHook =
    std::function<void(const std::string& kernel, const std::vector<const void*>& pointers)>;
void set_after_launch_hook(AfterLaunchHook hook);

// Number of OS threads running blocks; 0 restores the default.
void set_worker_count(unsigned workers);
unsigned worker_count();

// The order the blocks of a grid run in, and the threads of a block in every
// phase between barriers. A GPU keeps none, so a kernel that reads what
// another block or thread wrote in the same phase is wrong in one of them.
enum class RunOrder { forward, reverse };
void set_run_order(RunOrder order);

// Clears faults, trace, counts, the sticky error and the last error, and
// restores the facts and the run order read from the environment; live
// resources stay as they are.
void reset_for_test();

// Clears only the sticky error (an illegal address, a failed kernel...) and
// the calling thread's last error, so that a test can go on, and release
// its buffers, after showing one. A GPU process would have to end instead.
void clear_sticky_error();

}  // namespace cpu_device
