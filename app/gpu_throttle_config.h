#pragma once

#include <string>

namespace tavik {

// Process-wide GPU and tuning settings: environment first, then options.
struct GpuThrottleConfig {
  int ntt_blocks = 64;  // always within 1..kMaxNttBlocks
  bool ntt_blocks_forced = false;
  int window_bits = 0;  // 0 exactly when not forced
  bool window_bits_forced = false;
  int duty_percent = 100;
  bool cpp_int_verify = false;
  std::string cache_dir = ".tavik_tuning_cache";
  bool cache_enabled = true;
  int cache_max_age_hours = 24;
};

// A record built from the TAVIK_ environment variables; throws the
// variable's message on the first bad value, in the order NTT blocks,
// window bits, duty percent, cache max age.
GpuThrottleConfig gpu_throttle_config_from_environment();

// The process-wide record, built from the environment on the first call. A
// throwing first call leaves it unbuilt, so the next call tries again.
GpuThrottleConfig& gpu_throttle_config();

bool ntt_blocks_are_forced();
int gpu_duty_percent();
bool cpp_int_verification_enabled();
bool tuning_cache_enabled();
const std::string& tuning_cache_dir();
int tuning_cache_max_age_hours();

}  // namespace tavik
