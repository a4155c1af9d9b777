/*
 * Checks the tuning-cache naming helpers against fixed expectations. A table of inputs pins both
 * the numeric hash and its 16-digit text, then the file-name test shows that the entry path
 * follows the configured folder at each call. A last test pins the hexadecimal form of
 * temporary-file suffixes.
 */
#include "tuning_cache/tuning_cache_hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/tuning_cache/tuning_cache_fixture.h"
#include "tuning_cache/tuning_cache_entry.h"

namespace tavik {
namespace {

// One input with its expected hash as a number and as text; reason labels any failure through
// SCOPED_TRACE.
struct HashCase {
  std::string text;
  std::uint64_t hash;
  const char* hash_text;
  const char* reason;
};

// Expected values computed apart from this code, byte by byte.
const HashCase kHashCases[] = {
    {"", 0x14650fb0739d0383u, "14650fb0739d0383", "no bytes: the start value itself"},
    {"abc", 0xe16801510db89efdu, "e16801510db89efd", "three bytes"},
    {"a", 0x44bd8ad473cd9906u, "44bd8ad473cd9906", "one byte"},
    {std::string("\xff\x80\x00\x41", 4), 0x7cbbd363b72a48afu, "7cbbd363b72a48af",
     "bytes above 127 count as unsigned; an inner NUL is hashed"},
    {"crgc", 0x0000eaa8cd0c5ee0u, "0000eaa8cd0c5ee0", "a small hash keeps its leading zeros"},
};

TEST(TuningCacheHash, KnownValues) {
  for (const HashCase& c : kHashCases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(tuning_cache_hash(c.text), c.hash);
    EXPECT_EQ(tuning_cache_hash_text(c.text), c.hash_text);
  }
}

class TuningCacheFileName : public test::TuningCacheTest {};

// The folder changes between calls, so tuning_cache_file must read the setting each time; a folder
// given with a trailing slash still yields a single separator.
TEST_F(TuningCacheFileName, HashTextInTheCacheFolderReadAtEveryCall) {
  gpu_throttle_config().cache_dir = "some/folder";
  EXPECT_EQ(tuning_cache_file(""), std::filesystem::path("some/folder/14650fb0739d0383.txt"));
  gpu_throttle_config().cache_dir = "/var/cache/";
  EXPECT_EQ(tuning_cache_file("abc"), std::filesystem::path("/var/cache/e16801510db89efd.txt"));
  EXPECT_EQ(tuning_cache_file("crgc"), std::filesystem::path("/var/cache/0000eaa8cd0c5ee0.txt"));
}

// A zero suffix prints as "0", never empty, and the largest value fills all 16 digits.
TEST(TuningCacheTemporaryPath, SuffixInHexadecimalWithoutLeadingZeros) {
  const std::filesystem::path target("dir/0000eaa8cd0c5ee0.txt");
  const struct {
    std::uint64_t suffix;
    const char* path;
  } cases[] = {
      {0, "dir/0000eaa8cd0c5ee0.txt.tmp.0"},
      {0x1, "dir/0000eaa8cd0c5ee0.txt.tmp.1"},
      {0x00000abcdef, "dir/0000eaa8cd0c5ee0.txt.tmp.abcdef"},
      {0xffffffffffffffffu, "dir/0000eaa8cd0c5ee0.txt.tmp.ffffffffffffffff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tuning_cache_temporary_path(target, c.suffix), std::filesystem::path(c.path));
  }
}

}  // namespace
}  // namespace tavik
