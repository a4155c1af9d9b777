/*
 * Formats the process-wide settings as one line. The defaults give "GPU tuning:
 * ntt_blocks=auto(initial):64, window_bits=auto, duty_percent=100, cpp_int_verify=disabled,
 * tuning_cache=.tavik_tuning_cache:24h".
 */
#include "app/settings_line.h"

#include <iostream>

namespace tavik {

std::string settings_line(const GpuThrottleConfig& config) {
  std::string line = "GPU tuning: ntt_blocks=";
  line += config.ntt_blocks_forced ? "forced:" : "auto(initial):";
  line += std::to_string(config.ntt_blocks);
  line += ", window_bits=";
  line += config.window_bits_forced ? "forced:" + std::to_string(config.window_bits) : "auto";
  line += ", duty_percent=" + std::to_string(config.duty_percent);
  line += ", cpp_int_verify=";
  line += config.cpp_int_verify ? "enabled" : "disabled";
  line += ", tuning_cache=";
  // A disabled cache hides its directory and age.
  line += config.cache_enabled
              ? config.cache_dir + ":" + std::to_string(config.cache_max_age_hours) + "h"
              : "disabled";
  return line;
}

// Called after the options are consumed, so it shows their overrides.
void print_gpu_throttle_config() { std::cout << settings_line(gpu_throttle_config()) << '\n'; }

}  // namespace tavik
