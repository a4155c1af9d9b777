// Tells the core that this thread spins on a flag: the processor's pause or
// yield hint where it has one, else just a compiler barrier.
#pragma once

namespace cpu_device::detail {

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || (defined(__arm__) && __ARM_ARCH >= 7)
  __asm__ __volatile__("yield" ::: "memory");
#else
  __asm__ __volatile__("" ::: "memory");
#endif
}

}  // namespace cpu_device::detail
