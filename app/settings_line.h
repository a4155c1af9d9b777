#pragma once

#include <string>

#include "app/gpu_throttle_config.h"

namespace tavik {

// "GPU tuning: ntt_blocks=..." for `config`, without a line end.
std::string settings_line(const GpuThrottleConfig& config);

// Writes the settings line of the process-wide record to standard output.
void print_gpu_throttle_config();

}  // namespace tavik
