#include "tuning_cache/tuning_cache_entry.h"

#include <cstdio>

#include "app/gpu_throttle_config.h"
#include "tuning_cache/tuning_cache_hash.h"

namespace tavik {

std::filesystem::path tuning_cache_file(const std::string& key) {
  return std::filesystem::path(tuning_cache_dir()) / (tuning_cache_hash_text(key) + ".txt");
}

std::string tuning_cache_entry_body(const std::string& stamp, const std::string& blocks,
                                    const std::string& key) {
  return stamp + "\n" + blocks + "\n" + key + "\n";
}

std::filesystem::path tuning_cache_temporary_path(const std::filesystem::path& target,
                                                  std::uint64_t suffix) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(suffix));
  return std::filesystem::path(target.native() + ".tmp." + hex);
}

}  // namespace tavik
