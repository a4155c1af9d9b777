// The tuning cache: one NTT block cap per key text, kept in the cache folder
// of the settings. Neither call throws or prints.
#pragma once

#include <string>

namespace tavik {

struct CachedTuning {
  int blocks = 0;      // 0: no usable entry, otherwise 1..kMaxNttBlocks
  double age_h = 0.0;  // age of the entry in hours; 0 whenever blocks is 0
};

// The entry of `key` when it is intact and younger than the maximum age.
CachedTuning load_cached_tuning(const std::string& key) noexcept;

// Stores `blocks` for `key` through a temporary file and a rename, so that
// readers and concurrent stores see one complete entry; the last store wins.
// False when the cache is disabled or the store failed.
bool save_cached_tuning(const std::string& key, int blocks) noexcept;

}  // namespace tavik
