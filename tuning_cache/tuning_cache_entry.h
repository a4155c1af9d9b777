// Names and contents of the files in the tuning-cache folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tavik {

// Line 1 of every entry.
inline constexpr const char* kTuningCacheMagic = "TAVIK_TUNING_CACHE_V1";

// Larger entries are never read.
inline constexpr std::size_t kMaxTuningCacheEntryBytes = 16384;

// The entry of `key`: the cache folder joined with its hash text and ".txt".
std::filesystem::path tuning_cache_file(const std::string& key);

// Lines 2 to 4 of an entry, each with its line feed; line 5 is the hash text
// of this.
std::string tuning_cache_entry_body(const std::string& stamp, const std::string& blocks,
                                    const std::string& key);

// Creates `file`, exclusively and never through a link, and writes the
// five lines of `key`'s entry into it, stamped now. False on any failure.
bool write_tuning_cache_entry(const std::filesystem::path& file, const std::string& key,
                              int blocks);

// `target` followed by ".tmp." and `suffix` in hexadecimal without leading
// zeros.
std::filesystem::path tuning_cache_temporary_path(const std::filesystem::path& target,
                                                  std::uint64_t suffix);

}  // namespace tavik
