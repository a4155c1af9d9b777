/*
 * Gives each tuning cache test a fresh scratch folder made by mkdtemp and points the global
 * gpu_throttle_config at a cache folder inside it. TearDown restores the saved record and removes
 * the scratch folder. The entry helpers build file text from tuning_cache_entry_body and
 * tuning_cache_hash_text, so tests can write intact or altered entries by hand.
 */
#include "tests/tuning_cache/tuning_cache_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "tuning_cache/tuning_cache_entry.h"
#include "tuning_cache/tuning_cache_hash.h"

namespace tavik::test {

void TuningCacheTest::SetUp() {
  std::string pattern = ::testing::TempDir() + "tavik_tuning_cache_XXXXXX";
  // mkdtemp replaces the X's in place, so afterwards the pattern holds the created folder's name;
  // a failure stops SetUp here.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  scratch_ = pattern;
  // The record is saved before it is changed, so TearDown restores the values the test began with.
  saved_config_ = gpu_throttle_config();
  GpuThrottleConfig& config = gpu_throttle_config();
  config.cache_dir = cache_folder().string();
  config.cache_enabled = true;
  config.cache_max_age_hours = kTestMaxAgeHours;
}

void TuningCacheTest::TearDown() {
  gpu_throttle_config() = saved_config_;
  std::error_code ignored;
  std::filesystem::remove_all(scratch_, ignored);
}

std::vector<std::string> TuningCacheTest::cache_folder_names() const {
  std::vector<std::string> names;
  std::error_code error;
  // With an error code, a missing cache folder gives an empty listing instead of throwing an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(cache_folder(), error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string entry_text(const std::string& stamp, const std::string& blocks,
                       const std::string& key) {
  const std::string body = tuning_cache_entry_body(stamp, blocks, key);
  return std::string(kTuningCacheMagic) + "\n" + body + tuning_cache_hash_text(body) + "\n";
}

std::string entry_text(std::time_t stamp, const std::string& blocks, const std::string& key) {
  return entry_text(std::to_string(stamp), blocks, key);
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  ASSERT_FALSE(out.fail()) << path;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

CachedTuning load_entry_written_now(const std::function<std::string(std::time_t now)>& entry,
                                    const std::string& key) {
  const std::filesystem::path file = tuning_cache_file(key);
  std::filesystem::create_directories(file.parent_path());
  // The entry is rewritten and reloaded until one attempt starts and ends within the same second,
  // so the load's age equals what the case expects; ten tries bound the loop.
  for (int tries = 0; tries < 10; ++tries) {
    const std::time_t now = std::time(nullptr);
    write_file(file, entry(now));
    const CachedTuning loaded = load_cached_tuning(key);
    if (std::time(nullptr) == now) return loaded;
  }
  ADD_FAILURE() << "the clock moved to another second during every attempt";
  return {};
}

}  // namespace tavik::test
