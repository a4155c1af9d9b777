/*
 * Helpers for tests that run the engine in process. One helper checks that the CPU device's
 * counters of live buffers, graphs, executable graphs and events are all zero. Another reads the
 * folded result and the residue pair back from device memory, checks that they agree, and returns
 * the folded digits as a number. OperandRun converts two numbers into radix digits, sets up an
 * EngineRun with them, and releases the engine's resources when set-up throws or the object is
 * destroyed.
 */
#include "tests/engine/engine_harness.h"

#include "cpu_device/control.h"
#include "ntt/montgomery.h"

namespace tavik::test {

void expect_no_live_device_resources() {
  EXPECT_EQ(cpu_device::live_buffer_count(), 0u);
  EXPECT_EQ(cpu_device::live_graph_count(), 0u);
  EXPECT_EQ(cpu_device::live_graph_exec_count(), 0u);
  EXPECT_EQ(cpu_device::live_event_count(), 0u);
}

// Every check records a non-fatal failure and carries on, so the value is still returned when the
// result is not canonical.
cpp_int read_canonical_result(EngineRun& run) {
  const RepresentationPlan& plan = run.plan;
  const int a = plan.active_limbs;
  // One limb past the active limbs is read so that the guard limb can be checked as well.
  const std::vector<int64_t> folded = read_device(run.buffers.folded, a + 1);
  EXPECT_EQ(folded[a], 0) << "guard limb";
  for (int i = 0; i < a; ++i) {
    EXPECT_GE(folded[i], 0) << i;
    EXPECT_LT(static_cast<uint64_t>(folded[i]), plan.radix) << i;
  }
  // Both residue buffers span the whole NTT length, so entries from index a upward must hold the
  // Montgomery form of 0.
  const std::vector<uint32_t> r0 = read_device(run.buffers.residue0, plan.ntt_length);
  const std::vector<uint32_t> r1 = read_device(run.buffers.residue1, plan.ntt_length);
  for (int i = 0; i < plan.ntt_length; ++i) {
    const uint64_t digit = i < a ? static_cast<uint64_t>(folded[i]) : 0;
    if (r0[i] != to_montgomery_host<0>(digit) || r1[i] != to_montgomery_host<1>(digit)) {
      ADD_FAILURE() << "residue pair entry " << i << " is not the Montgomery form of " << digit;
      // Only the first mismatching entry is reported, so a wholly wrong buffer gives one failure
      // instead of thousands.
      break;
    }
  }
  return radix_digits_value(folded.data(), a, plan.radix);
}

OperandRun::OperandRun(RepresentationPlan plan, RunKind kind, const cpp_int& x, const cpp_int& y)
    : run(std::move(plan), kind, 1) {
  const RepresentationPlan& p = run.plan;
  OperandDigits digits;
  // Both operands are cut into exactly active_limbs digits of the plan's radix, the same layout
  // that read_canonical_result reads back.
  digits.start = cpp_int_to_radix_digits(x, p.radix, p.active_limbs);
  digits.witness = cpp_int_to_radix_digits(y, p.radix, p.active_limbs);
  run.bench_a = digits.start;
  run.bench_b = digits.witness;
  try {
    run.set_up(digits);
  } catch (...) {
    run.release_engine_resources();
    throw;
  }
}

OperandRun::~OperandRun() { run.release_engine_resources(); }

}  // namespace tavik::test
