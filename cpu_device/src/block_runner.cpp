#include "block_runner.h"

#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <exception>
#include <memory>
#include <vector>

thread_local constinit uint3 threadIdx{};
thread_local constinit uint3 blockIdx{};
thread_local constinit dim3 blockDim;
thread_local constinit dim3 gridDim;

namespace cpu_device::detail {

namespace {

namespace context = boost::context;

constexpr std::size_t kFiberStackBytes = 64 * 1024;

// Fiber stacks of one OS thread, kept for reuse: no system call per block.
class StackPool {
 public:
  context::stack_context take() {
    if (free_.empty()) return maker_.allocate();
    context::stack_context stack = free_.back();
    free_.pop_back();
    return stack;
  }
  void give_back(context::stack_context& stack) { free_.push_back(stack); }
  ~StackPool() {
    for (context::stack_context& stack : free_) maker_.deallocate(stack);
  }

 private:
  context::protected_fixedsize_stack maker_{kFiberStackBytes};
  std::vector<context::stack_context> free_;
};

struct PooledStack {
  StackPool* pool;
  context::stack_context allocate() { return pool->take(); }
  void deallocate(context::stack_context& stack) noexcept { pool->give_back(stack); }
};

StackPool& thread_stack_pool() {
  thread_local StackPool pool;
  return pool;
}

uint3 thread_index(unsigned linear, dim3 block) {
  return {linear % block.x, (linear / block.x) % block.y, linear / (block.x * block.y)};
}

class BlockRun {
 public:
  BlockRun(dim3 block, const std::function<void()>& body)
      : block_(block), count_(block.x * block.y * block.z), body_(body) {}

  void run() {
    fibers_.resize(count_);
    finished_.assign(count_, false);
    start(0);
    if (finished_[0]) {
      // No barrier: the rest of the block runs as a plain loop.
      plain_loop_ = true;
      for (unsigned t = 1; t < count_; ++t) {
        threadIdx = thread_index(t, block_);
        body_();
      }
      return;
    }
    for (unsigned t = 1; t < count_; ++t) start(t);
    for (bool pending = true; pending;) {
      pending = false;
      for (unsigned t = 0; t < count_; ++t) {
        if (finished_[t]) continue;
        threadIdx = thread_index(t, block_);
        fibers_[t] = std::move(fibers_[t]).resume();
        pending = pending || !finished_[t];
      }
      rethrow_failure();
    }
  }

  // Called from a fiber at __syncthreads(): back to the scheduler.
  void barrier() {
    if (plain_loop_ || in_fiber_ == nullptr) throw DivergentBarrier{};
    context::fiber* scheduler = in_fiber_;
    *scheduler = std::move(*scheduler).resume();
    in_fiber_ = scheduler;
  }

 private:
  void start(unsigned t) {
    threadIdx = thread_index(t, block_);
    fibers_[t] = context::fiber(std::allocator_arg, PooledStack{&thread_stack_pool()},
                                [this, t](context::fiber&& scheduler) {
                                  in_fiber_ = &scheduler;
                                  try {
                                    body_();
                                  } catch (const context::detail::forced_unwind&) {
                                    throw;
                                  } catch (...) {
                                    if (!failure_) failure_ = std::current_exception();
                                  }
                                  finished_[t] = true;
                                  in_fiber_ = nullptr;
                                  return std::move(scheduler);
                                });
    fibers_[t] = std::move(fibers_[t]).resume();
    rethrow_failure();
  }

  void rethrow_failure() {
    if (!failure_) return;
    // Unwinding leaves suspended fibers behind; destroying them unwinds their stacks too.
    std::exception_ptr failure = failure_;
    failure_ = nullptr;
    std::rethrow_exception(failure);
  }

  dim3 block_;
  unsigned count_;
  const std::function<void()>& body_;
  std::vector<context::fiber> fibers_;
  std::vector<bool> finished_;
  context::fiber* in_fiber_ = nullptr;
  bool plain_loop_ = false;
  std::exception_ptr failure_;
};

thread_local BlockRun* t_current_block = nullptr;

}  // namespace

void block_barrier() {
  if (t_current_block == nullptr) throw DivergentBarrier{};
  t_current_block->barrier();
}

void run_block(dim3 block, const std::function<void()>& thread_body) {
  BlockRun run(block, thread_body);
  BlockRun* outer = t_current_block;
  t_current_block = &run;
  try {
    run.run();
  } catch (...) {
    t_current_block = outer;
    throw;
  }
  t_current_block = outer;
}

}  // namespace cpu_device::detail
