// Runs engine operations in process and reads their results back.
#pragma once

#include <cuda_runtime_api.h>
#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <vector>

#include "engine/engine_run.h"
#include "engine/representation_plan.h"

namespace tavik::test {

using boost::multiprecision::cpp_int;

struct NumberShape {
  uint64_t k, b, n;
  int c;
  const char* reason;
};

inline cpp_int number_value(const NumberShape& s) {
  return boost::multiprecision::pow(cpp_int(s.b), static_cast<unsigned>(s.n)) * s.k + s.c;
}

template <typename T>
std::vector<T> read_device(const T* device, size_t count) {
  std::vector<T> host(count);
  EXPECT_EQ(cudaMemcpy(host.data(), device, count * sizeof(T), cudaMemcpyDeviceToHost),
            cudaSuccess);
  return host;
}

// Every buffer, graph, executable graph and event of the CPU device released.
void expect_no_live_device_resources();

// `folded` as a number, after checking that it is canonical (digits below
// R, guard limb 0) and that the residue pair holds its Montgomery forms.
cpp_int read_canonical_result(EngineRun& run);

// A run of `kind` set up with x (and y as the multiplier) as operands.
struct OperandRun {
  OperandRun(RepresentationPlan plan, RunKind kind, const cpp_int& x, const cpp_int& y);
  ~OperandRun();
  EngineRun run;
};

}  // namespace tavik::test
