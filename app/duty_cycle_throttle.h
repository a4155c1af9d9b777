#pragma once

#include <chrono>
#include <cstdint>

namespace tavik {

// Host pause after `elapsed_ns` of GPU work that makes the work
// `duty_percent` (1..99) of the total; 0 when elapsed_ns <= 0.
std::int64_t duty_cycle_pause_ns(int duty_percent, std::int64_t elapsed_ns);

// nanosleep for `pause_ns`, resumed with the remaining time after EINTR.
void sleep_resuming_after_interrupts(std::int64_t pause_ns);

// Sleeps so that the GPU work begun at `start` was gpu_duty_percent() of the
// time; returns at once, without reading the clock, at 100 percent.
void throttle_after_gpu_iteration(std::chrono::steady_clock::time_point start);

}  // namespace tavik
