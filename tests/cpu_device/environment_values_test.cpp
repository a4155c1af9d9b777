// The CPU device's environment variables as tavik-cpu reads them: fault
// items whose function names hold colons, malformed values, which end the
// program with one line instead of a core dump, and the run order, which
// the programs the tests start inherit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "tests/support/run_program.h"

namespace {

using tavik::test::ProgramResult;
using tavik::test::run_program;
using tavik::test::split_lines;

// One fixed benchmark run of the program. Only the environment differs between cases.
const std::vector<std::string> kBenchmark = {"--bench-square", "4", "10", "2560", "1", "5"};

TEST(EnvironmentValues, FaultsFireInScansWhoseNamesHoldColons) {
  // The function names themselves contain "::", yet each item must still select the named scan
  // with its two numbers. The two rows show it failing with the expected error line.
  struct Row {
    const char* faults;
    const char* error;
  } rows[] = {
      {"cub::DeviceScan::InclusiveScan:1:2", "error: compact query scan: out of memory\n"},
      {"cub::DeviceScan::ExclusiveSum:1000:2,cub::DeviceScan::InclusiveScan:5:1",
       "error: full unsigned carry scan: invalid argument\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.faults);
    const ProgramResult result = run_program(kBenchmark, {{"CPU_DEVICE_FAULT", row.faults}});
    // An injected failure must end the program through exit status 1 with exactly the expected
    // line, not through a signal.
    EXPECT_EQ(result.term_signal, 0);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, row.error);
  }
}

TEST(EnvironmentValues, MalformedValuesEndTheProgramWithOneLine) {
  struct Row {
    const char* variable;
    const char* value;
    const char* bad_item;  // the line quotes it
  } rows[] = {
      {"CPU_DEVICE_FAULT", "cudaMalloc", "cudaMalloc"},
      {"CPU_DEVICE_FAULT", "cudaMalloc:1", "cudaMalloc:1"},
      {"CPU_DEVICE_FAULT", ":1:2", ":1:2"},
      {"CPU_DEVICE_FAULT", "cudaMalloc::2", "cudaMalloc::2"},
      {"CPU_DEVICE_FAULT", "cudaMalloc:1:", "cudaMalloc:1:"},
      {"CPU_DEVICE_FAULT", "cudaMalloc:x:2", "cudaMalloc:x:2"},
      {"CPU_DEVICE_FAULT", "cudaMalloc:-1:2", "cudaMalloc:-1:2"},
      {"CPU_DEVICE_FAULT", "cudaMalloc: 1:2", "cudaMalloc: 1:2"},
      {"CPU_DEVICE_FAULT", "cudaMalloc:99999999999999999999:2",
       "cudaMalloc:99999999999999999999:2"},
      {"CPU_DEVICE_FAULT", "cudaMalloc:0:2", "cudaMalloc:0:2"},
      {"CPU_DEVICE_FAULT", "cudaMalloc:1:0", "cudaMalloc:1:0"},
      {"CPU_DEVICE_FAULT", "cudaMalloc:1:2x", "cudaMalloc:1:2x"},
      {"CPU_DEVICE_FAULT", "cudaMalloc:1:4294967298", "cudaMalloc:1:4294967298"},
      {"CPU_DEVICE_FAULT", "cudaMalloc:1:2,cudaFree:1", "cudaFree:1"},
      {"CPU_DEVICE_FAULT", "cudaMalloc:1:2,", ""},
      {"CPU_DEVICE_MEMORY_BYTES", "lots", "lots"},
      {"CPU_DEVICE_MEMORY_BYTES", "-1", "-1"},
      {"CPU_DEVICE_MEMORY_BYTES", "8G", "8G"},
      {"CPU_DEVICE_ORDER", "backwards", "backwards"},
      {"CPU_DEVICE_ORDER", "Reverse", "Reverse"},
      {"CPU_DEVICE_ORDER", "reverse ", "reverse "},
  };
  // Each malformed value must end the program with a nonzero status, no signal, and one line
  // naming the variable and quoting the bad item. With "cudaMalloc:1:2,cudaFree:1" only the second
  // item is quoted; a trailing comma leaves an empty item, quoted as ''.
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.variable) + "=" + row.value);
    const ProgramResult result = run_program(kBenchmark, {{row.variable, row.value}});
    EXPECT_EQ(result.term_signal, 0) << result.err;
    EXPECT_NE(result.exit_status, 0);
    EXPECT_EQ(split_lines(result.err).size(), 1u) << result.err;
    EXPECT_NE(result.err.find(row.variable), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("'" + std::string(row.bad_item) + "'"), std::string::npos)
        << result.err;
  }
}

// Sets a variable of this process for one scope, then puts back what was there.
class ScopedVariable {
 public:
  // Saves any current value before overwriting it. A variable that was absent stays an empty
  // optional, so the destructor unsets it rather than setting it to "".
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

// So that a test run under CPU_DEVICE_ORDER=reverse runs its programs reversed too.
TEST(EnvironmentValues, ChildProgramsInheritTheRunOrder) {
  // "sideways" is not a valid order. The child's error quoting it shows the started program
  // received this process's environment.
  const ScopedVariable order("CPU_DEVICE_ORDER", "sideways");
  const ProgramResult result = run_program(kBenchmark);
  EXPECT_NE(result.exit_status, 0);
  EXPECT_NE(result.err.find("CPU_DEVICE_ORDER value 'sideways'"), std::string::npos) << result.err;
}

}  // namespace
