/*
 * Runs indexed tasks on a fixed set of OS threads, and the calling thread takes part. run
 * publishes the task and count, then bumps a generation counter under the mutex. Each participant
 * then pulls indices from one shared atomic counter until none are left. The caller spins until
 * every worker has decremented busy_. Idle workers spin on the generation for a short time before
 * sleeping on the condition variable. One process-wide pool is built lazily on first use and
 * rebuilt after set_pool_size. task_, count_, next_ and busy_ describe a single job, so only one
 * run may be in progress at a time.
 */
#include "worker_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "spin_pause.h"

namespace cpu_device::detail {

namespace {

unsigned default_size() {
  // A value that is set but not numeric, or below one, falls through to the core-based default;
  // "8" gives eight workers.
  if (const char* text = std::getenv("CPU_DEVICE_WORKERS"); text != nullptr && *text) {
    const long value = std::strtol(text, nullptr, 10);
    if (value >= 1) return static_cast<unsigned>(value);
  }
  // More than four threads cost more in hand-offs than they gain at the
  // transform lengths the tests use; CPU_DEVICE_WORKERS overrides it.
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency reports 0 when the count is unknown. Example: 16 cores give 4 workers,
  // and 2 cores give 2.
  return cores == 0 ? 1 : std::min(cores, 4u);
}

class WorkerPool {
 public:
  explicit WorkerPool(unsigned size) {
    // The loop starts at 1 because the calling thread is the remaining worker, so a size of 1
    // creates no threads.
    for (unsigned i = 1; i < size; ++i) threads_.emplace_back([this] { work_loop(); });
  }

  ~WorkerPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      // Bumping the generation releases both spinning and sleeping workers; each then sees
      // stopping_ and returns.
      generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  unsigned size() const { return static_cast<unsigned>(threads_.size()) + 1; }

  void run(std::size_t count, const std::function<void(std::size_t)>& task) {
    // With no threads, or at most one task, the tasks run inline and no shared state is touched.
    if (threads_.empty() || count <= 1) {
      for (std::size_t i = 0; i < count; ++i) task(i);
      return;
    }
    task_ = &task;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    // busy_ counts workers, not tasks: each worker decrements it once after take_tasks returns,
    // even if it got no index.
    busy_.store(static_cast<unsigned>(threads_.size()), std::memory_order_relaxed);
    {
      // Under the lock, so that a worker about to sleep cannot miss the job.
      std::lock_guard<std::mutex> lock(mutex_);
      generation_.fetch_add(1, std::memory_order_release);
    }
    // A worker that starts waiting after this check still finds the new generation in its wait
    // predicate, because the bump happened under the same mutex.
    if (sleepers_.load(std::memory_order_relaxed) > 0) wake_.notify_all();
    take_tasks(task, count);
    // The other workers finish their last blocks: wait for them without sleeping.
    for (unsigned spin = 0; busy_.load(std::memory_order_acquire) != 0; ++spin) {
      if (spin < 4096) {
        spin_pause();
      } else {
        std::this_thread::yield();
      }
    }
  }

 private:
  void take_tasks(const std::function<void(std::size_t)>& task, std::size_t count) {
    // fetch_add hands out each index exactly once. Values past count are harmless, because the
    // next run resets next_.
    for (std::size_t i = next_.fetch_add(1); i < count; i = next_.fetch_add(1)) task(i);
  }

  // Launches follow each other closely: spin a little before sleeping.
  void spin_while_idle(std::uint64_t seen) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
    while (generation_.load(std::memory_order_acquire) == seen) {
      for (int i = 0; i < 32; ++i) spin_pause();
      if (std::chrono::steady_clock::now() > until) return;
    }
  }

  void work_loop() {
    std::uint64_t seen = 0;
    for (;;) {
      spin_while_idle(seen);
      if (generation_.load(std::memory_order_acquire) == seen) {
        std::unique_lock<std::mutex> lock(mutex_);
        sleepers_.fetch_add(1);
        // The predicate is checked under the lock, so a generation bump made before the wait
        // begins is not missed.
        wake_.wait(lock, [&] { return generation_.load() != seen; });
        sleepers_.fetch_sub(1);
      }
      // Recording the generation here makes each worker join each job exactly once.
      seen = generation_.load(std::memory_order_acquire);
      if (stopping_) return;
      take_tasks(*task_, count_);
      // This release pairs with the caller's acquire load, so the tasks' writes are visible when
      // run returns.
      busy_.fetch_sub(1, std::memory_order_release);
    }
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<unsigned> sleepers_{0};
  const std::function<void(std::size_t)>* task_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
  std::atomic<unsigned> busy_{0};
  bool stopping_ = false;
};

std::mutex g_pool_mutex;
std::unique_ptr<WorkerPool> g_pool;
unsigned g_requested_size = 0;

WorkerPool& pool() {
  std::lock_guard<std::mutex> lock(g_pool_mutex);
  if (!g_pool) {
    g_pool = std::make_unique<WorkerPool>(g_requested_size ? g_requested_size : default_size());
  }
  return *g_pool;
}

}  // namespace

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& task) {
  pool().run(count, task);
}

unsigned pool_size() { return pool().size(); }

void set_pool_size(unsigned workers) {
  std::lock_guard<std::mutex> lock(g_pool_mutex);
  g_requested_size = workers;
  // Resetting joins the old threads; the next pool() call builds a pool of the new size.
  g_pool.reset();
}

}  // namespace cpu_device::detail
