/*
 * Paces GPU work: after each iteration the host sleeps long enough that the measured GPU time is
 * the configured duty share of the total.
 */
#include "app/duty_cycle_throttle.h"

#include <cerrno>
#include <ctime>

#include "app/gpu_throttle_config.h"

namespace tavik {

std::int64_t duty_cycle_pause_ns(int duty_percent, std::int64_t elapsed_ns) {
  if (elapsed_ns <= 0) return 0;
  // Example: duty 25 and 3 ms of work give 75*3/25 = 9 ms of pause, so the work is 3 of 12 ms.
  return (100 - duty_percent) * elapsed_ns / duty_percent;
}

void sleep_resuming_after_interrupts(std::int64_t pause_ns) {
  constexpr std::int64_t kNsPerSecond = 1000000000;
  timespec request{static_cast<std::time_t>(pause_ns / kNsPerSecond),
                   static_cast<long>(pause_ns % kNsPerSecond)};
  timespec remaining{};
  while (nanosleep(&request, &remaining) != 0) {
    // Any error but EINTR ends the pause early without a report.
    if (errno != EINTR) return;
    request = remaining;
  }
}

void throttle_after_gpu_iteration(std::chrono::steady_clock::time_point start) {
  const int duty_percent = gpu_duty_percent();
  if (duty_percent >= 100) return;
  const std::int64_t elapsed_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  const std::int64_t pause_ns = duty_cycle_pause_ns(duty_percent, elapsed_ns);
  if (pause_ns <= 0) return;
  sleep_resuming_after_interrupts(pause_ns);
}

}  // namespace tavik
