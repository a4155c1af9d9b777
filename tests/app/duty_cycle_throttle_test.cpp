/*
 * Tests the duty-cycle throttle: duty_cycle_pause_ns must give the pause that makes the work its
 * percentage of work plus pause, and throttle_after_gpu_iteration must really sleep that long,
 * even when signals interrupt the sleep. The sleeping tests set duty_percent to 20 on the
 * process-wide record while a test::ScopedSettings is held.
 */
#include "app/duty_cycle_throttle.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "app/gpu_throttle_config.h"
#include "tests/support/scoped_settings.h"

namespace tavik {
namespace {

using std::chrono::steady_clock;

struct PauseCase {
  int duty_percent;
  std::int64_t elapsed_ns;
  std::int64_t pause_ns;
  const char* reason;
};

TEST(DutyCyclePause, MakesTheGpuWorkItsShareOfTheTotal) {
  // The pause is elapsed * (100 - p) / p, multiplied before the truncating division: at 3 percent,
  // elapsed 1 gives 97 / 3 = 32, and at 99 percent, elapsed 98 gives 98 / 99 = 0.
  const PauseCase cases[] = {
      {50, 10000000, 10000000, "half the time: pause as long as the work"},
      {1, 1000000, 99000000, "1 percent: 99 times the work"},
      {99, 99, 1, "99 percent: a hundredth of a ninety-ninth"},
      {25, 3, 9, "three times the work"},
      {3, 1, 32, "97/3 truncates"},
      {99, 98, 0, "truncates to no pause"},
      {50, 0, 0, "no elapsed time, no pause"},
      {50, -5, 0, "a start in the future gives no pause"},
      {1, 3600000000000, 356400000000000, "an hour of work at 1 percent fits 64 bits"},
  };
  for (const PauseCase& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(duty_cycle_pause_ns(c.duty_percent, c.elapsed_ns), c.pause_ns);
  }
}

std::int64_t ns_between(steady_clock::time_point from, steady_clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
}

// Measured pause over the pause the work up to the call asks for, at 20 percent.
double measured_over_expected_pause(std::chrono::milliseconds work) {
  gpu_throttle_config().duty_percent = 20;
  // Moving the start back by work makes the elapsed time at least work without waiting. At 20
  // percent the expected pause is (100 - 20) / 20 = 4 times the elapsed time up to the call.
  const steady_clock::time_point start = steady_clock::now() - work;
  const steady_clock::time_point called = steady_clock::now();
  throttle_after_gpu_iteration(start);
  const steady_clock::time_point returned = steady_clock::now();
  const double expected = 4.0 * static_cast<double>(ns_between(start, called));
  return static_cast<double>(ns_between(called, returned)) / expected;
}

TEST(DutyCycleThrottle, SleepsForThePauseOfTheDutyCycle) {
  test::ScopedSettings settings;
  const double ratio = measured_over_expected_pause(std::chrono::milliseconds(15));
  // A swapped formula would give 1/16, a missing pause 0.
  EXPECT_GE(ratio, 0.99);
  EXPECT_LE(ratio, 3.0);
}

// The handler only increments this atomic, which is all the test needs to learn from the signal.
std::atomic<int> g_deliveries{0};

void count_delivery(int) { g_deliveries.fetch_add(1); }

TEST(DutyCycleThrottle, InterruptedSleepResumesForTheRemainingTime) {
  test::ScopedSettings settings;
  struct sigaction action {};
  action.sa_handler = count_delivery;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: nanosleep returns EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  g_deliveries = 0;
  std::atomic<bool> done{false};
  const pthread_t sleeper = pthread_self();
  // Every 5 ms the helper sends SIGUSR1 to the main thread, so the pause of about 100 ms is cut
  // many times; the ratio bound holds only if each cut sleep resumes for what is left.
  std::thread interrupter([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!done) pthread_kill(sleeper, SIGUSR1);
    }
  });
  const double ratio = measured_over_expected_pause(std::chrono::milliseconds(25));
  done = true;
  interrupter.join();
  // The old handler goes back only after the join, since SIGUSR1 arriving under its default action
  // would end the process.
  sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_GE(g_deliveries.load(), 2) << "the sleep was not interrupted";
  EXPECT_GE(ratio, 0.99);
  EXPECT_LE(ratio, 3.0);
}

}  // namespace
}  // namespace tavik
