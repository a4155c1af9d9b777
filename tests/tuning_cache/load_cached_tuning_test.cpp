/*
 * Tests load_cached_tuning against entry files written by hand. One table holds damaged, stale or
 * foreign entries, each of which must miss without printing anything. Another holds intact
 * entries, each of which must hit with an exact cap and age. Further tests cover the age limit,
 * the enabled switch and the cache folder, all of which are read from gpu_throttle_config at each
 * call. Every case writes its entry through load_entry_written_now, so its age is measured in the
 * same second its stamp names.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/tuning_cache/tuning_cache_fixture.h"
#include "tuning_cache/tuning_cache.h"
#include "tuning_cache/tuning_cache_entry.h"

namespace tavik {
namespace {

using test::entry_text;
using test::load_entry_written_now;

// Any text serves as the key; it is written on each entry's fourth line, and an entry that carries
// another key misses.
constexpr const char* kKey = "schema=1|build=Sep  6 2026_22:38:50|uuid=00|len=65536";
// The limit in seconds: 24 * 3600 = 86400.
constexpr std::time_t kLimitSeconds = test::kTestMaxAgeHours * 3600;

struct EntryCase {
  std::function<std::string(std::time_t now)> entry;
  const char* reason;
};

// Replaces each occurrence of `from`, and the search resumes after the inserted text, so a `to`
// that contains `from` is not matched again; for example, "\n" becomes "\r\n" just once per line.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A valid entry, then an empty sixth line and filler up to `size` bytes.
std::string padded_entry(std::time_t now, std::size_t size) {
  // The extra line feed after the entry's own final line feed makes the empty sixth line; resize
  // then pads with 'x' up to `size`.
  std::string text = entry_text(now - 60, "64", kKey) + "\n";
  text.resize(size, 'x');
  return text;
}

class LoadCachedTuning : public test::TuningCacheTest {};

TEST_F(LoadCachedTuning, DamagedStaleOrForeignEntriesMissSilently) {
  // Each case differs from an entry that would hit only by what its reason names; the first case
  // shows that an age exactly equal to kLimitSeconds already misses.
  const EntryCase cases[] = {
      {[](std::time_t now) { return entry_text(now - kLimitSeconds, "64", kKey); },
       "exactly as old as the limit"},
      {[](std::time_t now) { return entry_text(now - kLimitSeconds - 3600, "64", kKey); },
       "older than the limit"},
      {[](std::time_t now) { return entry_text(now + 1, "64", kKey); },
       "stamped one second in the future"},
      {[](std::time_t) { return entry_text(-1, "64", kKey); }, "negative stamp"},
      {[](std::time_t now) { return entry_text(now - 60, "0", kKey); }, "cap 0"},
      {[](std::time_t now) { return entry_text(now - 60, "4097", kKey); }, "cap 4097"},
      {[](std::time_t now) { return entry_text(now - 60, "-64", kKey); }, "negative cap"},
      {[](std::time_t now) { return entry_text(now - 60, "64 ", kKey); },
       "blank after the cap's digits"},
      {[](std::time_t now) { return entry_text(now - 60, "0x40", kKey); }, "hexadecimal cap"},
      {[](std::time_t now) { return entry_text(now - 60, "", kKey); }, "empty cap line"},
      {[](std::time_t now) { return entry_text(now - 60, "99999999999999999999", kKey); },
       "cap beyond 64 bits"},
      {[](std::time_t) { return entry_text("99999999999999999999", "64", kKey); },
       "stamp beyond 64 bits"},
      {[](std::time_t now) { return entry_text(std::to_string(now - 60) + "s", "64", kKey); },
       "stamp followed by text"},
      {[](std::time_t) { return entry_text("", "64", kKey); }, "empty stamp line"},
      {[](std::time_t now) { return entry_text(std::to_string(now - 60) + '\0', "64", kKey); },
       "stamp followed by a NUL byte"},
      {[](std::time_t now) { return replaced(entry_text(now - 60, "64", kKey), "\n", "\r\n"); },
       "carriage-return line ends"},
      {[](std::time_t now) { return entry_text(now - 60, "64", kKey) + "256\n"; },
       "a sixth line with text"},
      {[](std::time_t now) { return entry_text(now - 60, "64", kKey) + " "; },
       "a sixth line of one blank without a line feed"},
      {[](std::time_t now) {
         const std::string text = entry_text(now - 60, "64", kKey);
         return text.substr(0, text.size() - 17);
       },
       "cut after line 4"},
      {[](std::time_t now) {
         const std::string text = entry_text(now - 60, "64", kKey);
         return text.substr(0, text.size() - 5);
       },
       "cut inside line 5"},
      {[](std::time_t now) {
         return replaced(entry_text(now - 60, "64", kKey), "\n64\n", "\n65\n");
       },
       "cap changed after the check line was made"},
      {[](std::time_t now) {
         return replaced(entry_text(now - 60, "64", kKey), "TAVIK_TUNING_CACHE_V1",
                         "TAVIK_TUNING_CACHE_V2");
       },
       "another format version"},
      {[](std::time_t now) { return entry_text(now - 60, "64", std::string(kKey) + "x"); },
       "the entry of another key under this key's name"},
      {[](std::time_t) { return std::string(); }, "0 bytes"},
      {[](std::time_t now) { return padded_entry(now, kMaxTuningCacheEntryBytes + 1); },
       "16385 bytes, otherwise a valid entry"},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.reason);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const CachedTuning loaded = load_entry_written_now(c.entry, kKey);
    // A miss must also be silent: nothing may appear on standard output or standard error, and
    // both returned fields must be zero.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(loaded.blocks, 0);
    EXPECT_EQ(loaded.age_h, 0.0);
  }
}

// The cap and age in hours that an intact entry must load with; the ages are exact because the
// stamp and the load fall in the same second.
struct HitCase {
  std::function<std::string(std::time_t now)> entry;
  int blocks;
  double age_h;
  const char* reason;
};

TEST_F(LoadCachedTuning, IntactEntriesYoungerThanTheLimitHit) {
  // Worked ages: 1800 s / 3600 = 0.5 h and 36 s = 0.01 h, and the limit case expects 86399 / 3600
  // h. Caps 1 and 4096 hit while 0 and 4097 miss, and a plus sign or leading white space is
  // accepted.
  const HitCase cases[] = {
      {[](std::time_t now) { return entry_text(now - 1800, "256", kKey); }, 256, 0.5,
       "half an hour old"},
      {[](std::time_t now) { return entry_text(now - kLimitSeconds + 1, "64", kKey); }, 64,
       (kLimitSeconds - 1) / 3600.0, "one second younger than the limit"},
      {[](std::time_t now) { return entry_text(now, "1", kKey); }, 1, 0.0,
       "stored this second, smallest cap"},
      {[](std::time_t now) { return entry_text(now - 36, "4096", kKey); }, 4096, 0.01,
       "largest cap"},
      {[](std::time_t now) { return entry_text(now - 36, "+128", kKey); }, 128, 0.01,
       "cap with a plus sign"},
      {[](std::time_t now) { return entry_text(now - 36, "  \t17", kKey); }, 17, 0.01,
       "white space before the cap"},
      {[](std::time_t now) { return entry_text("+" + std::to_string(now - 36), "17", kKey); }, 17,
       0.01, "stamp with a plus sign"},
      {[](std::time_t now) {
         const std::string text = entry_text(now - 36, "80", kKey);
         // Dropping the final byte removes only the line feed after the check line.
         return text.substr(0, text.size() - 1);
       },
       80, 0.01, "no line feed after line 5"},
      {[](std::time_t now) { return entry_text(now - 36, "96", kKey) + "\n"; }, 96, 0.01,
       "an empty sixth line"},
      {[](std::time_t now) { return entry_text(now - 36, "96", kKey) + "\nanything\n"; }, 96, 0.01,
       "text after an empty sixth line is not looked at"},
      {[](std::time_t now) { return padded_entry(now, kMaxTuningCacheEntryBytes); }, 64,
       60 / 3600.0, "16384 bytes"},
  };
  for (const HitCase& c : cases) {
    SCOPED_TRACE(c.reason);
    const CachedTuning loaded = load_entry_written_now(c.entry, kKey);
    EXPECT_EQ(loaded.blocks, c.blocks);
    // EXPECT_DOUBLE_EQ allows a few units in the last place, since an age is a quotient of seconds
    // by 3600.
    EXPECT_DOUBLE_EQ(loaded.age_h, c.age_h);
  }
}

TEST_F(LoadCachedTuning, AgeLimitIsReadAtEveryCall) {
  const auto two_hours_old = [](std::time_t now) { return entry_text(now - 7200, "64", kKey); };
  EXPECT_EQ(load_entry_written_now(two_hours_old, kKey).blocks, 64);
  // With a limit of 2 the two-hour-old entry misses, because an age equal to the limit is stale;
  // with a limit of 3 it hits again, so the limit is not kept between calls.
  gpu_throttle_config().cache_max_age_hours = 2;
  EXPECT_EQ(load_entry_written_now(two_hours_old, kKey).blocks, 0);
  gpu_throttle_config().cache_max_age_hours = 3;
  EXPECT_EQ(load_entry_written_now(two_hours_old, kKey).blocks, 64);
}

TEST_F(LoadCachedTuning, DisabledCacheMissesAnIntactEntry) {
  const auto fresh = [](std::time_t now) { return entry_text(now - 60, "64", kKey); };
  gpu_throttle_config().cache_enabled = false;
  const CachedTuning loaded = load_entry_written_now(fresh, kKey);
  EXPECT_EQ(loaded.blocks, 0);
  EXPECT_EQ(loaded.age_h, 0.0);
  // The same file loads once the switch is back on, so the miss above came from the switch alone.
  gpu_throttle_config().cache_enabled = true;
  EXPECT_EQ(load_cached_tuning(kKey).blocks, 64);
}

TEST_F(LoadCachedTuning, MissingEntryFolderAndUnreadableNamesMiss) {
  EXPECT_EQ(load_cached_tuning(kKey).blocks, 0) << "no cache folder";
  // A folder at the entry's path must read as a miss, not as an error.
  std::filesystem::create_directories(tuning_cache_file(kKey));
  EXPECT_EQ(load_cached_tuning(kKey).blocks, 0) << "a folder in place of the entry";
  test::write_file(scratch() / "plain-file", "");
  // A path below a regular file can never be a folder, so opening the entry there fails.
  gpu_throttle_config().cache_dir = (scratch() / "plain-file" / "cache").string();
  EXPECT_EQ(load_cached_tuning(kKey).blocks, 0) << "a folder that cannot exist";
}

}  // namespace
}  // namespace tavik
