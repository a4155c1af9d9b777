/*
 * Builds the GPU and tuning settings record from the TAVIK_ environment variables once, on first
 * use, and exposes its fields through small readers. The command-line options later overwrite
 * fields of this same record, so every reader sees the environment overridden by the options.
 */
#include "app/gpu_throttle_config.h"

#include <cstdlib>

#include "app/number_parsers.h"
#include "app/shared_limits.h"

namespace tavik {

namespace {

bool set_and_not_empty(const char* value) { return value != nullptr && *value != '\0'; }

}  // namespace

GpuThrottleConfig gpu_throttle_config_from_environment() {
  const char* ntt_blocks_text = std::getenv("TAVIK_NTT_BLOCKS");
  const char* window_bits_text = std::getenv("TAVIK_WINDOW_BITS");
  const char* cache_dir_text = std::getenv("TAVIK_TUNING_CACHE_DIR");

  GpuThrottleConfig config;
  // An empty variable counts as unset and keeps the default, as read_env_int also does.
  if (set_and_not_empty(ntt_blocks_text)) {
    config.ntt_blocks = parse_bounded_int(ntt_blocks_text, "TAVIK_NTT_BLOCKS", 1, kMaxNttBlocks);
    config.ntt_blocks_forced = true;
  }
  if (set_and_not_empty(window_bits_text)) {
    config.window_bits =
        parse_bounded_int(window_bits_text, "TAVIK_WINDOW_BITS", 1, kMaxWindowBits);
    config.window_bits_forced = true;
  }
  config.duty_percent = read_env_int("TAVIK_DUTY_PERCENT", 100, 1, 100);
  // The directory text is taken as given, without checks.
  if (set_and_not_empty(cache_dir_text)) config.cache_dir = cache_dir_text;
  // Set to anything, the empty text included, switches the cache off.
  config.cache_enabled = std::getenv("TAVIK_DISABLE_TUNING_CACHE") == nullptr;
  config.cache_max_age_hours = read_env_int("TAVIK_TUNING_CACHE_MAX_AGE_HOURS", 24, 1, 8760);
  return config;
}

GpuThrottleConfig& gpu_throttle_config() {
  // A function-local static, so it is built once even with several threads, and only when first
  // asked for.
  static GpuThrottleConfig config = gpu_throttle_config_from_environment();
  return config;
}

// Each reader may be the first touch, so it can throw for a bad environment value.
bool ntt_blocks_are_forced() { return gpu_throttle_config().ntt_blocks_forced; }

int gpu_duty_percent() { return gpu_throttle_config().duty_percent; }

bool cpp_int_verification_enabled() { return gpu_throttle_config().cpp_int_verify; }

bool tuning_cache_enabled() { return gpu_throttle_config().cache_enabled; }

const std::string& tuning_cache_dir() { return gpu_throttle_config().cache_dir; }

int tuning_cache_max_age_hours() { return gpu_throttle_config().cache_max_age_hours; }

}  // namespace tavik
