/*
 * Stores a tuning entry by writing it to a fresh temporary file beside the target and renaming it
 * over the target. The steps run in order: ensure the folder, name the target, name a unique
 * temporary, write, rename, then release the guard. TemporaryEntry deletes the temporary on every
 * early return or exception, and any failure yields false.
 */
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "app/gpu_throttle_config.h"
#include "tuning_cache/tuning_cache.h"
#include "tuning_cache/tuning_cache_entry.h"

namespace tavik {

namespace {

// Clock, thread and two random values: distinct for concurrent stores from
// threads and processes alike.
std::uint64_t unique_suffix() {
  // Steady-clock ticks vary between calls on the same thread.
  const auto ticks =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::uint64_t thread = std::hash<std::thread::id>{}(std::this_thread::get_id());
  std::random_device first_device;
  const std::uint64_t first = first_device();
  std::random_device second_device;
  const std::uint64_t second = second_device();
  // random_device yields unsigned int, so shifting the first value puts its bits in the upper half
  // while the second stays low.
  return ticks ^ thread ^ (first << 32) ^ second;
}

// Removes the temporary file on every way out, an exception included, unless
// it was renamed into place.
class TemporaryEntry {
 public:
  explicit TemporaryEntry(std::filesystem::path path) : path_(std::move(path)) {}
  // An empty path marks a completed rename; removal errors are ignored so the destructor cannot
  // throw.
  ~TemporaryEntry() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  TemporaryEntry(const TemporaryEntry&) = delete;
  TemporaryEntry& operator=(const TemporaryEntry&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Clears the path so the destructor skips removal of a file that now lives under the target
  // name.
  void renamed() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

}  // namespace

bool save_cached_tuning(const std::string& key, int blocks) noexcept {
  try {
    if (!tuning_cache_enabled()) return false;
    std::error_code error;
    // With an error code this does not throw, and an existing folder is not an error.
    std::filesystem::create_directories(tuning_cache_dir(), error);
    if (error) return false;
    const std::filesystem::path target = tuning_cache_file(key);
    // The temporary sits in the target's folder, so the rename below replaces the entry in one
    // step.
    TemporaryEntry temporary(tuning_cache_temporary_path(target, unique_suffix()));
    if (!write_tuning_cache_entry(temporary.path(), key, blocks)) return false;
    std::filesystem::rename(temporary.path(), target, error);
    if (error) return false;
    temporary.renamed();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace tavik
