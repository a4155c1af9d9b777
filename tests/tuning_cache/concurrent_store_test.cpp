/*
 * Checks that six forked writers storing one key while three forked readers load it leave one
 * complete entry, and that no load ever sees a partial one. Each child reports only through its
 * exit status, so the parent waits for all of them and then inspects the cache folder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/tuning_cache/child_process.h"
#include "tests/tuning_cache/tuning_cache_fixture.h"
#include "tuning_cache/tuning_cache.h"
#include "tuning_cache/tuning_cache_entry.h"

namespace tavik {
namespace {

constexpr const char* kKey = "schema=1|len=1048576|window=6|b=2|n=3000000|c=-1";
constexpr int kFirstCap = 1;
constexpr int kWriters = 6;
constexpr int kStoresPerWriter = 40;
constexpr int kReaders = 3;
constexpr int kLoadsPerReader = 400;

// Writer w stores the cap w + 2.
bool is_writers_cap(int blocks) { return blocks >= 2 && blocks < 2 + kWriters; }

class ConcurrentStores : public test::TuningCacheTest {};

TEST_F(ConcurrentStores, LeaveOneCompleteEntryAndReadersAlwaysSeeOne) {
  // The first entry holds a cap that no writer uses, so a reader can tell the old entry from the
  // new ones.
  ASSERT_TRUE(save_cached_tuning(kKey, kFirstCap));
  std::vector<pid_t> writers;
  std::vector<pid_t> readers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(test::start_child([w] {
      bool stored = true;
      // The call comes before the &&, so every store still runs after one of them has failed.
      for (int i = 0; i < kStoresPerWriter; ++i) stored = save_cached_tuning(kKey, w + 2) && stored;
      return stored;
    }));
  }
  // Each load finds the old complete entry or a new one, never a part.
  for (int r = 0; r < kReaders; ++r) {
    readers.push_back(test::start_child([] {
      for (int i = 0; i < kLoadsPerReader; ++i) {
        const int blocks = load_cached_tuning(kKey).blocks;
        // A miss yields 0, which is neither the first cap nor a writer's cap, so a miss also fails
        // the reader.
        if (blocks != kFirstCap && !is_writers_cap(blocks)) return false;
      }
      return true;
    }));
  }
  for (const pid_t writer : writers) EXPECT_EQ(test::wait_for_child(writer), 0) << "a store failed";
  for (const pid_t reader : readers) EXPECT_EQ(test::wait_for_child(reader), 0) << "a load missed";

  // Only the entry's own file may remain, so any temporary file a writer left would show up as an
  // extra name.
  EXPECT_EQ(cache_folder_names(),
            std::vector<std::string>{tuning_cache_file(kKey).filename().string()})
      << "temporary files left behind";
  const CachedTuning loaded = load_cached_tuning(kKey);
  EXPECT_TRUE(is_writers_cap(loaded.blocks)) << loaded.blocks;
  const std::vector<std::string> lines =
      test::split_lines(test::read_file(tuning_cache_file(kKey)));
  // Five lines mean the surviving file is whole, and its third line, the cap, must equal what the
  // load returned.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], std::to_string(loaded.blocks));
}

}  // namespace
}  // namespace tavik
