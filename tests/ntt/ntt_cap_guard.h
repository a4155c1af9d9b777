// Sets the NTT block cap for one test and restores the previous one.
#pragma once

#include "app/gpu_throttle_config.h"

namespace tavik::test {

class NttCapGuard {
 public:
  NttCapGuard() : saved_(gpu_throttle_config().ntt_blocks) {}
  ~NttCapGuard() { gpu_throttle_config().ntt_blocks = saved_; }
  NttCapGuard(const NttCapGuard&) = delete;
  NttCapGuard& operator=(const NttCapGuard&) = delete;

  void set(int cap) { gpu_throttle_config().ntt_blocks = cap; }

 private:
  int saved_;
};

}  // namespace tavik::test
