/*
 * Builds the CUDA Graphs that the exponent walk replays. mark_needed_graphs steps through the
 * exponent bits from the start position, the way the walk moves through them, and flags each
 * square-run length and each window slot it meets. set_up_check_graphs then captures one graph per
 * flagged entry through capture_check_graph. Each graph and executable is appended to the run's
 * lists, so release_engine_resources destroys them. The returned CheckGraphs holds only non-owning
 * lookups by run length and by slot.
 */
#include "engine/check_graphs.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "engine/graph_capture.h"

namespace tavik {

namespace {

// Which square runs and windows a walk from bit `top` down takes.
struct NeededGraphs {
  // A flag is set when at least one run of this many squarings occurs; index 0 is never set.
  std::vector<char> square_runs;  // by run length
  std::vector<char> windows;      // by slot
};

// A set bit opens a window, so its slot is flagged and the scan resumes just below window.low. A
// clear bit opens a run of zeros, which is split into chunks of at most max_square_run. For
// example, 150 zeros with a cap of 64 flag lengths 64 and 22.
NeededGraphs mark_needed_graphs(const ExponentBits& exponent, int64_t top, int window_bits,
                                int slots, int64_t max_square_run) {
  // Sized max_square_run + 1 so that a run length indexes its flag directly.
  NeededGraphs needed{std::vector<char>(max_square_run + 1, 0), std::vector<char>(slots, 0)};
  int64_t pos = top;
  while (pos >= 0) {
    if (exponent.bit(pos)) {
      const Window window = window_at(exponent, pos, window_bits);
      needed.windows[window.slot()] = 1;
      pos = window.low - 1;
      continue;
    }
    int64_t zeros = zero_run_length(exponent, pos, pos + 1);
    pos -= zeros;
    while (zeros > 0) {
      const int64_t s = std::min(zeros, max_square_run);
      needed.square_runs[s] = 1;
      zeros -= s;
    }
  }
  return needed;
}

// Counts the significant bits of value, for example 5 (binary 101) gives 3 and 0 gives 0.
int bit_length(uint32_t value) {
  int length = 0;
  for (; value != 0; value >>= 1) ++length;
  return length;
}

}  // namespace

cudaGraphExec_t capture_check_graph(EngineRun& run, int count, const uint32_t* m0,
                                    const uint32_t* m1) {
  const CapturedGraph captured =
      capture_graph(run.stream,
                    [&] {
                      // A null multiplier pair requests a plain squaring, so the loop records
                      // count squarings before the optional multiplication.
                      for (int i = 0; i < count; ++i) run.multiply_and_reduce(nullptr, nullptr);
                      if (m0 != nullptr) run.multiply_and_reduce(m0, m1);
                    },
                    {"check begin CUDA Graph capture", "check end CUDA Graph capture",
                     "check instantiate CUDA Graph"});
  // The run owns both handles from here on; the returned executable is the caller's non-owning
  // copy.
  run.check_graphs.push_back(captured.graph);
  run.check_graph_execs.push_back(captured.exec);
  return captured.exec;
}

CheckGraphs set_up_check_graphs(EngineRun& run, const ExponentBits& exponent,
                                uint64_t processed_bits) {
  const int slots = run.multiplier_slots();
  CheckGraphs graphs;
  // Any value of the variable disables graphs, even an empty one; only its absence enables them.
  graphs.enabled = std::getenv("TAVIK_DISABLE_CUDA_GRAPHS") == nullptr;
  graphs.max_square_run = std::min<int64_t>(exponent.total_bits(), kMaxSquareRun);
  // Both lookup vectors are sized before the early return, so indexing stays in range when graphs
  // are disabled and every entry is null.
  graphs.square_run_execs.assign(graphs.max_square_run + 1, nullptr);
  graphs.window_execs.assign(slots, nullptr);
  if (!graphs.enabled) {
    std::cout << "cuda-graphs: disabled by TAVIK_DISABLE_CUDA_GRAPHS\n";
    return graphs;
  }

  // Index of the highest bit not yet processed. For example, 100 bits with 30 done gives 69, and a
  // finished walk gives -1, which marks nothing.
  const int64_t top = static_cast<int64_t>(exponent.total_bits() - processed_bits) - 1;
  const NeededGraphs needed =
      mark_needed_graphs(exponent, top, run.window_bits, slots, graphs.max_square_run);
  // Upper bound on captures, one per slot plus one per run length, so the pushes in
  // capture_check_graph do not reallocate.
  run.check_graphs.reserve(slots + graphs.max_square_run);
  run.check_graph_execs.reserve(slots + graphs.max_square_run);
  int square_types = 0;
  for (int64_t s = 1; s <= graphs.max_square_run; ++s) {
    if (!needed.square_runs[s]) continue;
    graphs.square_run_execs[s] = capture_check_graph(run, static_cast<int>(s), nullptr, nullptr);
    ++square_types;
  }
  int window_types = 0;
  const size_t t = run.plan.ntt_length;
  for (int slot = 0; slot < slots; ++slot) {
    if (!needed.windows[slot]) continue;
    // Slot s holds the odd value 2s+1, and the graph squares once per bit of that value before
    // multiplying. Slot 2 holds 5 (binary 101), so it gets 3 squarings.
    const int length = bit_length(2 * static_cast<uint32_t>(slot) + 1);
    graphs.window_execs[slot] =
        capture_check_graph(run, length, run.buffers.mul0 + slot * t, run.buffers.mul1 + slot * t);
    ++window_types;
  }
  std::cout << "cuda-graphs: enabled, batched_graphs=" << run.check_graph_execs.size()
            << ", max_square_run=" << graphs.max_square_run
            << ", square_graph_types=" << square_types << ", window_graph_types=" << window_types
            << "\n";
  return graphs;
}

}  // namespace tavik
