// Fiber switches announced to AddressSanitizer, so that it checks each
// fiber against its own stack. Without AddressSanitizer these do nothing.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace cpu_device::detail {

struct StackBounds {
  const void* bottom = nullptr;  // lowest address
  std::size_t size = 0;
};

// Right before switching to the stack `to`. `saved` keeps the leaving
// side's state for finish_stack_switch; null when the leaving fiber ends.
inline void start_stack_switch([[maybe_unused]] void** saved, [[maybe_unused]] StackBounds to) {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_start_switch_fiber(saved, to.bottom, to.size);
#endif
}

// Right after arriving on a stack; `left` (may be null) receives the
// bounds of the stack that was left.
inline void finish_stack_switch([[maybe_unused]] void* saved, [[maybe_unused]] StackBounds* left) {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_finish_switch_fiber(saved, left != nullptr ? &left->bottom : nullptr,
                                  left != nullptr ? &left->size : nullptr);
#endif
}

// A reused stack starts clean: frames that ended in a switch leave their
// red zones poisoned.
inline void unpoison_stack([[maybe_unused]] StackBounds stack) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(stack.bottom, stack.size);
#endif
}

}  // namespace cpu_device::detail
