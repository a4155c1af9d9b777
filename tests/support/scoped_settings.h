// Default settings records and an environment without TAVIK_ variables for
// one test, with both restored when the test ends.
#pragma once

#include <map>
#include <string>

#include "app/checkpoint_options.h"
#include "app/gpu_throttle_config.h"

namespace tavik::test {

class ScopedSettings {
 public:
  ScopedSettings();
  ~ScopedSettings();
  ScopedSettings(const ScopedSettings&) = delete;
  ScopedSettings& operator=(const ScopedSettings&) = delete;

 private:
  std::map<std::string, std::string> saved_environment_;
  GpuThrottleConfig saved_config_;
  CheckpointOptions saved_options_;
};

}  // namespace tavik::test
