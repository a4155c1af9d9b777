// The window width of a test: chosen by cost within the free device memory,
// forced by the settings, or taken from the checkpoint being resumed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/exponent_bits.h"

namespace tavik {

inline constexpr uint64_t kWindowMemoryReserve = 805306368;  // 768 MiB

enum class WindowMode { automatic, forced, checkpoint };

const char* window_mode_name(WindowMode mode);

struct WindowChoice {
  WindowMode mode = WindowMode::automatic;
  int window_bits = 1;
  uint64_t planned_multiplies = 0;
};

struct WindowRequest {
  int forced_bits = 0;      // 0: not forced
  int checkpoint_bits = 0;  // 0: not resumed
};

// Bytes of the odd-power table of width w: mul0 and mul1 of T * 2^(w-1) words.
uint64_t window_table_bytes(int ntt_length, int window_bits);

// The choice for `free_bytes` of free device memory; throws when a forced or
// checkpointed width does not match or does not fit.
WindowChoice choose_window(const ExponentBits& exponent, int ntt_length, uint64_t free_bytes,
                           const WindowRequest& request);

// Queries the free memory, chooses with the settings' forced width and
// prints the window-selection line.
WindowChoice select_check_window(const ExponentBits& exponent, int ntt_length, int checkpoint_bits);

}  // namespace tavik
