#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "app/gpu_throttle_config.h"
#include "app/shared_limits.h"
#include "tuning_cache/tuning_cache.h"
#include "tuning_cache/tuning_cache_entry.h"
#include "tuning_cache/tuning_cache_hash.h"

namespace tavik {

namespace {

struct EntryLines {
  std::string magic;
  std::string stamp;
  std::string blocks;
  std::string key;
  std::string check;
};

// At most the size limit: a file replaced by a larger one after its size was
// taken is refused as well.
std::optional<std::string> read_bounded(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open()) return std::nullopt;
  std::string text(kMaxTuningCacheEntryBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxTuningCacheEntryBytes) return std::nullopt;
  return text;
}

// The whole text as a decimal number by strtoll's rules (long is as wide on
// this platform, so this also serves where strtol's rules apply).
std::optional<long long> whole_decimal(const std::string& text) {
  static_assert(sizeof(long) == sizeof(long long));
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || errno == ERANGE || end != text.c_str() + text.size()) {
    return std::nullopt;
  }
  return value;
}

CachedTuning checked_entry(const std::string& key) {
  const std::filesystem::path file = tuning_cache_file(key);
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error || size < 1 || size > kMaxTuningCacheEntryBytes) return {};
  const std::optional<std::string> text = read_bounded(file);
  if (!text) return {};

  std::istringstream in(*text);
  EntryLines lines;
  for (std::string* line : {&lines.magic, &lines.stamp, &lines.blocks, &lines.key, &lines.check}) {
    if (!std::getline(in, *line)) return {};
  }
  if (lines.magic != kTuningCacheMagic || lines.key != key) return {};
  // An empty sixth line is allowed; nothing after it is looked at.
  if (std::string sixth; std::getline(in, sixth) && !sixth.empty()) return {};
  const std::string body = tuning_cache_entry_body(lines.stamp, lines.blocks, lines.key);
  if (lines.check != tuning_cache_hash_text(body)) return {};

  const std::optional<long long> stamp = whole_decimal(lines.stamp);
  const std::optional<long long> blocks = whole_decimal(lines.blocks);
  if (!stamp || !blocks) return {};
  if (*blocks < 1 || *blocks > kMaxNttBlocks) return {};
  const std::time_t now = std::time(nullptr);
  if (*stamp < 0 || *stamp > now) return {};
  const double age_h = static_cast<double>(now - *stamp) / 3600.0;
  if (age_h >= static_cast<double>(tuning_cache_max_age_hours())) return {};
  return {static_cast<int>(*blocks), age_h};
}

}  // namespace

CachedTuning load_cached_tuning(const std::string& key) noexcept {
  try {
    if (!tuning_cache_enabled()) return {};
    return checked_entry(key);
  } catch (...) {
    return {};
  }
}

}  // namespace tavik
