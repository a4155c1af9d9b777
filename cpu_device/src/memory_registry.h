// The live device allocations: what counts as device memory, and where each
// allocation ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace cpu_device::detail {

class MemoryRegistry {
 public:
  static MemoryRegistry& instance();

  // nullptr when the capacity would be exceeded. Fresh memory is poisoned.
  void* allocate(std::size_t bytes, std::size_t capacity);
  // False when `pointer` is not the start of a live allocation.
  bool release(void* pointer);

  // True when [pointer, pointer + bytes) lies inside one live allocation.
  bool contains_range(const void* pointer, std::size_t bytes) const;
  // True when `pointer` lies inside some live allocation.
  bool contains(const void* pointer) const;

  // False when something wrote into the poisoned bytes past one of the
  // allocations that `pointers` point into (null and unknown ones are skipped).
  bool guards_intact(const std::vector<const void*>& pointers) const;

  std::size_t live_count() const;
  std::size_t live_bytes() const;

  static constexpr unsigned char kPoison = 0xA5;

 private:
  mutable std::mutex mutex_;
  std::map<std::uintptr_t, std::size_t> blocks_;  // start -> requested bytes
  std::size_t live_bytes_ = 0;
};

}  // namespace cpu_device::detail
