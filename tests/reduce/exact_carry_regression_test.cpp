// The carry self-check: silent success, its labels on failed CUDA calls, its
// mismatch messages, and no device buffer left behind on any way out.
#include "reduce/exact_carry_regression.h"

#include <cuda_runtime_api.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "cpu_device/control.h"

namespace tavik {
namespace {

// Each test starts and ends from a reset CPU device and compares live buffers against the count
// taken just after the reset.
class ExactCarryRegression : public ::testing::Test {
 protected:
  void SetUp() override {
    cpu_device::reset_for_test();
    baseline_ = cpu_device::live_buffer_count();
  }
  // Resetting again keeps failures, hooks or traces set by one test from reaching the next.
  void TearDown() override { cpu_device::reset_for_test(); }

  // Runs the check and returns its error text ("" on success).
  std::string run_and_catch() {
    // Only std::runtime_error is caught; any other exception escapes and fails the test.
    try {
      run_exact_carry_regression();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  }

  size_t baseline_ = 0;
};

TEST_F(ExactCarryRegression, PassesSilentlyAndFreesEverything) {
  // Success must print nothing to either stream.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const std::string error = run_and_catch();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(error, "");
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_EQ(cpu_device::live_buffer_count(), baseline_);
  // Thirteen allocations, one per malloc label listed below, each matched by a free.
  EXPECT_EQ(cpu_device::call_count("cudaMalloc"), 13u);
  EXPECT_EQ(cpu_device::call_count("cudaFree"), 13u);
}

TEST_F(ExactCarryRegression, LaunchesFourKernelsInOneBlockOf96Threads) {
  cpu_device::set_launch_trace(true);
  ASSERT_EQ(run_and_catch(), "");
  const auto trace = cpu_device::launch_trace();
  const char* kernels[] = {"crt2_unsigned_segment_prepare_kernel", "unsigned_segment_apply_kernel",
                           "folded_signed_segment_prepare_kernel", "signed_segment_apply_kernel"};
  ASSERT_EQ(trace.size(), 4u);
  for (size_t i = 0; i < trace.size(); ++i) {
    EXPECT_EQ(trace[i].kernel, kernels[i]);
    // Thread and block counts are checked as products, so any split across x, y and z passes.
    EXPECT_EQ(trace[i].grid.x * trace[i].grid.y * trace[i].grid.z, 1u);
    EXPECT_EQ(trace[i].block.x * trace[i].block.y * trace[i].block.z, 96u);
  }
}

// Every failing CUDA call names its step and releases what was allocated.
TEST_F(ExactCarryRegression, FailedCallsThrowTheirLabelAndFreeAllBuffers) {
  // Makes the nth call to function fail, and gives the label the thrown text must start with.
  struct Fault {
    const char* function;
    int nth;
    const char* label;
  } faults[] = {
      {"cudaMalloc", 1, "carry regression malloc r0"},
      {"cudaMalloc", 2, "carry regression malloc r1"},
      {"cudaMalloc", 3, "carry regression malloc digits"},
      {"cudaMalloc", 4, "carry regression malloc unsigned maps"},
      {"cudaMalloc", 5, "carry regression malloc unsigned prefix"},
      {"cudaMalloc", 6, "carry regression malloc unsigned scan"},
      {"cudaMalloc", 7, "carry regression malloc product"},
      {"cudaMalloc", 8, "carry regression malloc modulus"},
      {"cudaMalloc", 9, "carry regression malloc quotient"},
      {"cudaMalloc", 10, "carry regression malloc remainder"},
      {"cudaMalloc", 11, "carry regression malloc signed maps"},
      {"cudaMalloc", 12, "carry regression malloc signed prefix"},
      {"cudaMalloc", 13, "carry regression malloc signed scan"},
      {"cudaMemcpy", 1, "carry regression copy r0"},
      {"cudaMemcpy", 2, "carry regression copy r1"},
      {"cudaMemcpy", 3, "carry regression copy unsigned result"},
      {"cudaMemcpy", 4, "carry regression copy product"},
      {"cudaMemcpy", 5, "carry regression copy modulus"},
      {"cudaMemcpy", 6, "carry regression copy quotient"},
      {"cudaMemcpy", 7, "carry regression copy remainder"},
      {"cudaMemcpy", 8, "carry regression copy signed result"},
      {"cub::DeviceScan::InclusiveScan", 1, "carry regression query unsigned scan"},
      {"cub::DeviceScan::InclusiveScan", 2, "carry regression unsigned scan"},
      {"cub::DeviceScan::InclusiveScan", 3, "carry regression query signed scan"},
      {"cub::DeviceScan::InclusiveScan", 4, "carry regression signed scan"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(testing::Message() << f.function << " #" << f.nth);
    // Resetting per entry restarts the per-function call counts that nth refers to.
    cpu_device::reset_for_test();
    cpu_device::inject_fault(f.function, f.nth, cudaErrorMemoryAllocation);
    // Error text is the label, ": ", then the CUDA error string of the injected code.
    EXPECT_EQ(run_and_catch(),
              std::string(f.label) + ": " + cudaGetErrorString(cudaErrorMemoryAllocation));
    // Holds even for late failures such as cudaMemcpy #8, after all thirteen buffers exist.
    EXPECT_EQ(cpu_device::live_buffer_count(), baseline_);
  }
}

TEST_F(ExactCarryRegression, WithoutDeviceTheFirstAllocationFails) {
  cpu_device::DeviceFacts facts = cpu_device::device_facts();
  facts.present = false;
  cpu_device::set_device_facts(facts);
  const std::string error = run_and_catch();
  // rfind with position 0 is a starts-with check; the rest of the text comes from the device
  // emulation.
  EXPECT_EQ(error.rfind("carry regression malloc r0: ", 0), 0u) << error;
  EXPECT_EQ(cpu_device::live_buffer_count(), baseline_);
}

// A digit spoiled after the apply kernel: the mismatch is reported and the
// buffers are still freed.
TEST_F(ExactCarryRegression, MismatchesAreReportedAndFreeAllBuffers) {
  struct Case {
    const char* apply_kernel;
    const char* message;
  } cases[] = {
      {"unsigned_segment_apply_kernel", "exact unsigned carry propagation regression failed"},
      {"signed_segment_apply_kernel", "exact signed carry propagation regression failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    cpu_device::reset_for_test();
    // The hook runs after every launch and acts only on the kernel under test.
    cpu_device::set_after_launch_hook(
        [&](const std::string& kernel, const std::vector<const void*>& pointers) {
          if (kernel != c.apply_kernel) return;
          // The digits are the kernel's first argument.
          int64_t digit = 0;
          // at(0) throws rather than reading past an empty argument list.
          void* digits = const_cast<void*>(pointers.at(0));
          cudaMemcpy(&digit, digits, sizeof digit, cudaMemcpyDeviceToHost);
          // Flipping the lowest bit of the first digit makes the result differ from the expected
          // one.
          digit ^= 1;
          cudaMemcpy(digits, &digit, sizeof digit, cudaMemcpyHostToDevice);
        });
    EXPECT_EQ(run_and_catch(), c.message);
    // Cleared inside the loop because the hook captures the loop variable c by reference.
    cpu_device::set_after_launch_hook(nullptr);
    EXPECT_EQ(cpu_device::live_buffer_count(), baseline_);
  }
}

}  // namespace
}  // namespace tavik
