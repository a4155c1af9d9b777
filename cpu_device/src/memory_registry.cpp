#include "memory_registry.h"

#include <cstdlib>
#include <cstring>

namespace cpu_device::detail {

namespace {
constexpr std::size_t kAlignment = 256;  // as cudaMalloc guarantees
}

MemoryRegistry& MemoryRegistry::instance() {
  static MemoryRegistry* registry = new MemoryRegistry();
  return *registry;
}

void* MemoryRegistry::allocate(std::size_t bytes, std::size_t capacity) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bytes > capacity || live_bytes_ > capacity - bytes) return nullptr;
  const std::size_t rounded = (bytes + kAlignment - 1) / kAlignment * kAlignment;
  void* memory = std::aligned_alloc(kAlignment, rounded);
  if (memory == nullptr) return nullptr;
  std::memset(memory, kPoison, rounded);
  blocks_[reinterpret_cast<std::uintptr_t>(memory)] = bytes;
  live_bytes_ += bytes;
  return memory;
}

bool MemoryRegistry::release(void* pointer) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = blocks_.find(reinterpret_cast<std::uintptr_t>(pointer));
  if (it == blocks_.end()) return false;
  live_bytes_ -= it->second;
  blocks_.erase(it);
  std::free(pointer);
  return true;
}

bool MemoryRegistry::contains_range(const void* pointer, std::size_t bytes) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto address = reinterpret_cast<std::uintptr_t>(pointer);
  auto it = blocks_.upper_bound(address);
  if (it == blocks_.begin()) return false;
  --it;
  const std::uintptr_t end = it->first + it->second;
  return address < end && bytes <= end - address;
}

bool MemoryRegistry::contains(const void* pointer) const { return contains_range(pointer, 1); }

std::size_t MemoryRegistry::live_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocks_.size();
}

std::size_t MemoryRegistry::live_bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_bytes_;
}

}  // namespace cpu_device::detail
