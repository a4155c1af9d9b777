/*
 * Picks the exponent's window width. choose_window scores each width from 1 to kMaxWindowBits
 * whose odd-power table fits in free memory and keeps the cheapest. A checkpoint width, or else a
 * forced width, then overrides that result once it is checked to fit. select_check_window supplies
 * free memory and the settings, then prints the choice.
 */
#include "engine/window_selection.h"

#include <cuda_runtime_api.h>

#include <iomanip>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "app/cuda_check.h"
#include "app/gpu_throttle_config.h"
#include "app/shared_limits.h"

namespace tavik {

const char* window_mode_name(WindowMode mode) {
  switch (mode) {
    case WindowMode::automatic:
      return "auto";
    case WindowMode::forced:
      return "forced";
    case WindowMode::checkpoint:
      return "checkpoint";
  }
  // Reached only for a value outside the three enumerators, since each case returns.
  throw std::logic_error("unknown window mode");
}

uint64_t window_table_bytes(int ntt_length, int window_bits) {
  // For example, ntt_length 2^20 and w = 4 give 2^20 * 8 * 8 bytes, which is 64 MiB.
  return static_cast<uint64_t>(ntt_length) * (uint64_t{1} << (window_bits - 1)) * 8;
}

WindowChoice choose_window(const ExponentBits& exponent, int ntt_length, uint64_t free_bytes,
                           const WindowRequest& request) {
  // Evaluated in every mode; only the automatic mode takes its result.
  WindowChoice best;
  uint64_t best_cost = std::numeric_limits<uint64_t>::max();
  for (int w = 1; w <= kMaxWindowBits; ++w) {
    const uint64_t table = window_table_bytes(ntt_length, w);
    // Width 1 is always admissible, so best is always set. A wider table must take at most a third
    // of free memory and still leave the 768 MiB reserve.
    const bool admissible =
        w == 1 || (table <= free_bytes / 3 && table + kWindowMemoryReserve <= free_bytes);
    if (!admissible) continue;
    const uint64_t count = count_window_multiplies(exponent, w);
    // The cost adds the 2^(w-1) - 1 multiplies that build the table. The strict comparison keeps
    // the smaller width on a tie.
    const uint64_t cost = count + (uint64_t{1} << (w - 1)) - 1;
    if (cost < best_cost) {
      best_cost = cost;
      best.window_bits = w;
      best.planned_multiplies = count;
    }
  }

  WindowChoice choice;
  if (request.checkpoint_bits != 0) {
    // A forced width may accompany a checkpoint only when the two agree; otherwise the checkpoint
    // width is used.
    if (request.forced_bits != 0 && request.forced_bits != request.checkpoint_bits) {
      throw std::runtime_error("forced window size does not match checkpoint window size");
    }
    choice.mode = WindowMode::checkpoint;
    choice.window_bits = request.checkpoint_bits;
  } else if (request.forced_bits != 0) {
    choice.mode = WindowMode::forced;
    choice.window_bits = request.forced_bits;
  } else {
    return best;
  }
  // An overriding width must only leave the reserve; the one-third bound of the automatic search
  // does not apply.
  if (free_bytes < window_table_bytes(ntt_length, choice.window_bits) + kWindowMemoryReserve) {
    throw std::runtime_error("forced window table leaves less than 768 MiB of free GPU memory");
  }
  choice.planned_multiplies = count_window_multiplies(exponent, choice.window_bits);
  return choice;
}

WindowChoice select_check_window(const ExponentBits& exponent, int ntt_length,
                                 int checkpoint_bits) {
  size_t free_bytes = 0;
  size_t total_bytes = 0;
  cuda_check(cudaMemGetInfo(&free_bytes, &total_bytes), "query memory for window selection");
  const GpuThrottleConfig& config = gpu_throttle_config();
  const WindowRequest request{config.window_bits_forced ? config.window_bits : 0, checkpoint_bits};
  const WindowChoice choice = choose_window(exponent, ntt_length, free_bytes, request);
  const int w = choice.window_bits;
  std::cout << "window-selection: mode=" << window_mode_name(choice.mode) << ", bits=" << w
            << ", exponent_bits=" << exponent.total_bits()
            << ", planned_multiplies=" << choice.planned_multiplies
            << ", setup_multiplies=" << ((uint64_t{1} << (w - 1)) - 1)
            << ", table_mib=" << std::fixed << std::setprecision(1)
            << static_cast<double>(window_table_bytes(ntt_length, w)) / 1048576.0 << "\n";
  return choice;
}

}  // namespace tavik
