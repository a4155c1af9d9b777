#include "block_runner.h"

#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "sanitizer_fibers.h"

thread_local constinit uint3 threadIdx{};
thread_local constinit uint3 blockIdx{};
thread_local constinit dim3 blockDim;
thread_local constinit dim3 gridDim;

namespace cpu_device::detail {

namespace {

namespace context = boost::context;

constexpr std::size_t kFiberStackBytes = 64 * 1024;

StackBounds bounds_of(const context::stack_context& stack) {
  return {static_cast<const char*>(stack.sp) - stack.size, stack.size};
}

// Fiber stacks of one OS thread, kept for reuse: no system call per block.
class StackPool {
 public:
  context::stack_context take() {
    if (free_.empty()) return maker_.allocate();
    context::stack_context stack = free_.back();
    free_.pop_back();
    unpoison_stack(bounds_of(stack));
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

// Hands out pooled stacks and notes each one's bounds in `taken`.
struct PooledStack {
  StackPool* pool;
  context::stack_context* taken;
  context::stack_context allocate() { return *taken = pool->take(); }
  void deallocate(context::stack_context& stack) noexcept { pool->give_back(stack); }
};

StackPool& thread_stack_pool() {
  thread_local StackPool pool;
  return pool;
}

uint3 thread_index(unsigned linear, dim3 block) {
  return {linear % block.x, (linear / block.x) % block.y, linear / (block.x * block.y)};
}

bool same_barrier(const std::source_location& a, const std::source_location& b) {
  return a.line() == b.line() && a.column() == b.column() &&
         (a.file_name() == b.file_name() || std::strcmp(a.file_name(), b.file_name()) == 0);
}

// Thrown at the barrier a thread waits at when its block is abandoned, so
// that its stack unwinds on its own fiber.
struct Abandoned {};

class BlockRun {
 public:
  BlockRun(dim3 block, RunOrder order, const std::function<void()>& body)
      : block_(block),
        count_(block.x * block.y * block.z),
        reversed_(order == RunOrder::reverse),
        body_(body) {}

  void run() {
    fibers_.resize(count_);
    stacks_.resize(count_);
    finished_.assign(count_, false);
    waiting_at_.resize(count_);
    const unsigned first = nth_thread(0);
    start(first);
    if (finished_[first]) {
      // No barrier: the rest of the block runs as a plain loop.
      plain_loop_ = true;
      for (unsigned i = 1; i < count_; ++i) {
        threadIdx = thread_index(nth_thread(i), block_);
        body_();
      }
      return;
    }
    for (unsigned i = 1; i < count_; ++i) start(nth_thread(i));
    while (!phase_complete()) {
      for (unsigned i = 0; i < count_; ++i) {
        const unsigned t = nth_thread(i);
        if (!finished_[t]) enter(t);
      }
    }
  }

  // Called from a fiber at __syncthreads(): back to the scheduler.
  void barrier(const std::source_location& where) {
    if (plain_loop_ || in_fiber_ == nullptr) throw DivergentBarrier{};
    const unsigned t = running_;
    waiting_at_[t] = where;
    context::fiber* scheduler = in_fiber_;
    void* saved = nullptr;
    start_stack_switch(&saved, scheduler_stack_);
    *scheduler = std::move(*scheduler).resume();
    finish_stack_switch(saved, nullptr);
    in_fiber_ = scheduler;
    if (abandoning_) throw Abandoned{};
  }

 private:
  void start(unsigned t) {
    fibers_[t] = context::fiber(std::allocator_arg, PooledStack{&thread_stack_pool(), &stacks_[t]},
                                [this, t](context::fiber&& scheduler) {
                                  finish_stack_switch(nullptr, &scheduler_stack_);
                                  in_fiber_ = &scheduler;
                                  try {
                                    body_();
                                  } catch (const context::detail::forced_unwind&) {
                                    throw;
                                  } catch (const Abandoned&) {
                                  } catch (...) {
                                    if (!failure_) failure_ = std::current_exception();
                                  }
                                  finished_[t] = true;
                                  in_fiber_ = nullptr;
                                  start_stack_switch(nullptr, scheduler_stack_);
                                  return std::move(scheduler);
                                });
    enter(t);
  }

  // Runs thread t until it reaches a barrier or ends.
  void enter(unsigned t) {
    threadIdx = thread_index(t, block_);
    running_ = t;
    void* saved = nullptr;
    start_stack_switch(&saved, bounds_of(stacks_[t]));
    fibers_[t] = std::move(fibers_[t]).resume();
    finish_stack_switch(saved, nullptr);
    if (failure_ && !abandoning_) abandon();
  }

  // After a phase every thread has ended or waits at a barrier. True when
  // all have ended; throws DivergentBarrier unless they are all in the same
  // place.
  bool phase_complete() {
    const std::source_location* barrier = nullptr;
    bool any_finished = false;
    for (unsigned t = 0; t < count_; ++t) {
      if (finished_[t]) {
        any_finished = true;
      } else if (barrier == nullptr) {
        barrier = &waiting_at_[t];
      } else if (!same_barrier(*barrier, waiting_at_[t])) {
        failure_ = std::make_exception_ptr(DivergentBarrier{});
      }
    }
    if (barrier != nullptr && any_finished) failure_ = std::make_exception_ptr(DivergentBarrier{});
    if (failure_) abandon();
    return barrier == nullptr;
  }

  // Unwinds every waiting thread on its own stack, then rethrows the failure.
  [[noreturn]] void abandon() {
    abandoning_ = true;
    for (unsigned t = 0; t < count_; ++t) {
      if (!finished_[t] && fibers_[t]) enter(t);
    }
    std::rethrow_exception(failure_);
  }

  // The linear index of the thread that runs i-th in every phase.
  unsigned nth_thread(unsigned i) const { return reversed_ ? count_ - 1 - i : i; }

  dim3 block_;
  unsigned count_;
  bool reversed_;
  const std::function<void()>& body_;
  std::vector<context::fiber> fibers_;
  std::vector<context::stack_context> stacks_;
  std::vector<bool> finished_;
  std::vector<std::source_location> waiting_at_;
  StackBounds scheduler_stack_;
  context::fiber* in_fiber_ = nullptr;
  unsigned running_ = 0;
  bool plain_loop_ = false;
  bool abandoning_ = false;
  std::exception_ptr failure_;
};

thread_local BlockRun* t_current_block = nullptr;

}  // namespace

void block_barrier(const std::source_location& where) {
  if (t_current_block == nullptr) throw DivergentBarrier{};
  t_current_block->barrier(where);
}

void run_block(dim3 block, RunOrder order, const std::function<void()>& thread_body) {
  BlockRun run(block, order, thread_body);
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
