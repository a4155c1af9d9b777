/*
 * Device allocations are host heap blocks, tracked in an ordered map from start address to
 * requested size under one mutex. Each block is padded to a multiple of 256 bytes, plus 256 guard
 * bytes, and filled with poison. Only the requested size counts against capacity. Range queries
 * use the entry with the greatest start at or below an address. guards_intact checks that every
 * byte from the requested end to the padded end still holds poison.
 */
#include "memory_registry.h"

#include <cstdlib>
#include <cstring>

namespace cpu_device::detail {

namespace {

constexpr std::size_t kAlignment = 256;  // as cudaMalloc guarantees
// Poisoned bytes after every allocation; a kernel that writes past its buffer
// changes them.
constexpr std::size_t kGuardBytes = 256;

std::size_t padded_size(std::size_t bytes) {
  // Example: 300 bytes rounds to 512, plus 256, for 768 in all, and bytes 300 to 767 act as guard.
  // Rounding to a multiple of 256 also gives aligned_alloc a size that is a multiple of its
  // alignment.
  return (bytes + kAlignment - 1) / kAlignment * kAlignment + kGuardBytes;
}

// Word by word: every launch checks the guards of its buffers.
bool poisoned(const unsigned char* bytes, std::size_t count) {
  std::uint64_t word_of_poison;
  std::memset(&word_of_poison, MemoryRegistry::kPoison, sizeof word_of_poison);
  std::size_t i = 0;
  for (; i + sizeof(std::uint64_t) <= count; i += sizeof(std::uint64_t)) {
    std::uint64_t word;
    // memcpy reads the word because the guard starts right after the requested size and may be
    // unaligned.
    std::memcpy(&word, bytes + i, sizeof word);
    if (word != word_of_poison) return false;
  }
  for (; i < count; ++i) {
    if (bytes[i] != MemoryRegistry::kPoison) return false;
  }
  return true;
}

}  // namespace

MemoryRegistry& MemoryRegistry::instance() {
  static MemoryRegistry* registry = new MemoryRegistry();
  return *registry;
}

void* MemoryRegistry::allocate(std::size_t bytes, std::size_t capacity) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Written so that bytes + live_bytes_ cannot overflow. Example: capacity 1000, live 800 and
  // bytes 300 give 800 > 700, so the request is refused.
  if (bytes > capacity || live_bytes_ > capacity - bytes) return nullptr;
  const std::size_t rounded = padded_size(bytes);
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
  // Example: for a 300-byte block at 0x1000, address 0x1100 admits up to 44 bytes. The subtraction
  // form avoids overflowing address + bytes.
  return address < end && bytes <= end - address;
}

bool MemoryRegistry::contains(const void* pointer) const { return contains_range(pointer, 1); }

bool MemoryRegistry::guards_intact(const std::vector<const void*>& pointers) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const void* pointer : pointers) {
    auto it = blocks_.upper_bound(reinterpret_cast<std::uintptr_t>(pointer));
    // A pointer beyond the end of its nearest lower block still checks that block's guard.
    if (pointer == nullptr || it == blocks_.begin()) continue;
    --it;
    const auto* end = reinterpret_cast<const unsigned char*>(it->first) + it->second;
    if (!poisoned(end, padded_size(it->second) - it->second)) return false;
  }
  return true;
}

std::size_t MemoryRegistry::live_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocks_.size();
}

std::size_t MemoryRegistry::live_bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_bytes_;
}

}  // namespace cpu_device::detail
