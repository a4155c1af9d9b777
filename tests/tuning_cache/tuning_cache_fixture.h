// A private cache folder and settings for one test, and helpers that write
// and read cache files by hand.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/gpu_throttle_config.h"
#include "tuning_cache/tuning_cache.h"

namespace tavik::test {

inline constexpr int kTestMaxAgeHours = 24;

// The cache enabled with a kTestMaxAgeHours limit, its folder inside a fresh scratch
// folder and not yet created; the settings are restored and the scratch
// folder removed afterwards.
class TuningCacheTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& scratch() const { return scratch_; }
  std::filesystem::path cache_folder() const { return scratch_ / "cache"; }
  // Names in the cache folder, sorted; empty when it does not exist.
  std::vector<std::string> cache_folder_names() const;

 private:
  std::filesystem::path scratch_;
  GpuThrottleConfig saved_config_;
};

// A complete entry for `key` whose fifth line matches lines 2 to 4.
std::string entry_text(const std::string& stamp, const std::string& blocks, const std::string& key);
std::string entry_text(std::time_t stamp, const std::string& blocks, const std::string& key);

void write_file(const std::filesystem::path& path, const std::string& text);
std::string read_file(const std::filesystem::path& path);

// Writes `entry`(now) as the entry of `key` and loads it, again while the
// clock moved to another second in between, so that ages are exact.
CachedTuning load_entry_written_now(const std::function<std::string(std::time_t now)>& entry,
                                    const std::string& key);

}  // namespace tavik::test
