#pragma once

#include <chrono>

namespace tavik {

// A steady-clock difference in nanoseconds divided by 10^9.
inline double elapsed_seconds(std::chrono::steady_clock::time_point from,
                              std::chrono::steady_clock::time_point to) {
  return static_cast<double>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count()) /
         1e9;
}

}  // namespace tavik
