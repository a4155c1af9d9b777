/*
 * Replaces the global operator new, new[] and the matching deletes so that, while an
 * AllocationWatch exists, the size of every heap request is folded into one process-wide maximum.
 * The constructor resets the maximum and turns watching on, the destructor turns it off, and
 * largest_request reads the maximum. Because the two counters are shared, a nested watch's
 * destructor also stops the outer one.
 */
#include "tests/checkpoint/allocation_watch.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> watching{false};
std::atomic<std::size_t> largest{0};

void* allocate(std::size_t size) {
  if (watching.load(std::memory_order_relaxed)) {
    std::size_t seen = largest.load(std::memory_order_relaxed);
    // The maximum only ever rises: a failed compare_exchange_weak reloads seen, and the loop ends
    // once seen is at least size. For example, racing requests of 40 and 90 leave 90.
    while (size > seen && !largest.compare_exchange_weak(seen, size)) {
    }
  }
  // malloc(0) may return null, so a zero-byte request asks for 1 byte, and operator new still
  // returns a usable pointer or throws.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace tavik::test {

AllocationWatch::AllocationWatch() {
  largest = 0;
  watching = true;
}

AllocationWatch::~AllocationWatch() { watching = false; }

std::size_t AllocationWatch::largest_request() const { return largest.load(); }

}  // namespace tavik::test
