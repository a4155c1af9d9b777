/*
 * Tests save_cached_tuning and write_tuning_cache_entry. The cases cover the five-line layout
 * under the key's file name, replacement by a later store, the disabled switch and folders that
 * cannot be made. They also cover failures that must leave no temporary file and an unchanged old
 * entry. Failures are forced in three ways: a regular file or folder placed in the way, links or
 * files already sitting at temporary names, and a file size limit set inside a forked child.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/tuning_cache/child_process.h"
#include "tests/tuning_cache/tuning_cache_fixture.h"
#include "tuning_cache/tuning_cache.h"
#include "tuning_cache/tuning_cache_entry.h"
#include "tuning_cache/tuning_cache_hash.h"

namespace tavik {
namespace {

using Names = std::vector<std::string>;

constexpr const char* kKey = "schema=1|uuid=0123456789abcdef0123456789abcdef|cc=8.6|len=2097152";

class SaveCachedTuning : public test::TuningCacheTest {
 protected:
  std::string entry_name(const std::string& key) const {
    return tuning_cache_file(key).filename().string();
  }
};

TEST_F(SaveCachedTuning, WritesTheFiveLinesUnderTheKeysNameAndLoadsBack) {
  // A folder two levels below the not yet existing cache folder shows that a store creates every
  // missing parent.
  gpu_throttle_config().cache_dir = (cache_folder() / "nested" / "deeper").string();
  const std::time_t before = std::time(nullptr);
  ASSERT_TRUE(save_cached_tuning(kKey, 340));
  const std::time_t after = std::time(nullptr);

  const std::filesystem::path file = cache_folder() / "nested" / "deeper" / entry_name(kKey);
  const std::vector<std::string> lines = test::split_lines(test::read_file(file));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "TAVIK_TUNING_CACHE_V1");
  const std::time_t stamp = std::stoll(lines[1]);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(lines[1], std::to_string(stamp));
  EXPECT_EQ(lines[2], "340");
  EXPECT_EQ(lines[3], kKey);
  EXPECT_EQ(lines[4], tuning_cache_hash_text(lines[1] + "\n" + lines[2] + "\n" + kKey + "\n"));
  EXPECT_EQ(test::read_file(file), test::entry_text(stamp, "340", kKey)) << "line feed ends it";

  const CachedTuning loaded = load_cached_tuning(kKey);
  EXPECT_EQ(loaded.blocks, 340);
  EXPECT_GE(loaded.age_h, 0.0);
  EXPECT_LT(loaded.age_h, 0.01);
}

TEST_F(SaveCachedTuning, ALaterStoreReplacesTheEntryAndKeysStaySeparate) {
  ASSERT_TRUE(save_cached_tuning(kKey, 64));
  ASSERT_TRUE(save_cached_tuning("", 8));
  ASSERT_TRUE(save_cached_tuning(kKey, 1700));
  EXPECT_EQ(load_cached_tuning(kKey).blocks, 1700);
  EXPECT_EQ(load_cached_tuning("").blocks, 8);
  // The names come back sorted; the replaced entry of kKey leaves no second file, and the other
  // key has a file of its own.
  EXPECT_EQ(cache_folder_names(), (Names{"14650fb0739d0383.txt", entry_name(kKey)}));
}

TEST_F(SaveCachedTuning, AKeyWithALineFeedIsStoredButNeverFound) {
  const std::string key = "first half\nsecond half";
  EXPECT_TRUE(save_cached_tuning(key, 64));
  // The line feed splits the key over two lines, so the file has six lines and the stored fourth
  // line never equals the key.
  EXPECT_EQ(test::split_lines(test::read_file(tuning_cache_file(key))).size(), 6u);
  EXPECT_EQ(load_cached_tuning(key).blocks, 0);
}

TEST_F(SaveCachedTuning, DisabledCacheStoresNothingAndMakesNoFolder) {
  gpu_throttle_config().cache_enabled = false;
  EXPECT_FALSE(save_cached_tuning(kKey, 64));
  // Not even the cache folder may exist afterwards, since the fixture leaves it uncreated.
  EXPECT_FALSE(std::filesystem::exists(cache_folder()));
}

TEST_F(SaveCachedTuning, FolderThatCannotBeCreatedFailsSilently) {
  test::write_file(scratch() / "plain-file", "");
  // First the cache folder path is itself a regular file, then a path below that file; neither one
  // can become a folder.
  const std::string folders[] = {(scratch() / "plain-file").string(),
                                 (scratch() / "plain-file" / "cache").string()};
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    gpu_throttle_config().cache_dir = folder;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(save_cached_tuning(kKey, 64));
    EXPECT_EQ(load_cached_tuning(kKey).blocks, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  // The regular file in the way must still be empty, so no store wrote into it.
  EXPECT_EQ(test::read_file(scratch() / "plain-file"), "");
}

TEST_F(SaveCachedTuning, FailedRenameLeavesNoTemporaryFile) {
  // A folder under the entry's name cannot be replaced by a file.
  std::filesystem::create_directories(tuning_cache_file(kKey));
  // The rename onto the folder fails, and the temporary file written before it must be gone,
  // leaving only the folder's name.
  EXPECT_FALSE(save_cached_tuning(kKey, 64));
  EXPECT_EQ(cache_folder_names(), Names{entry_name(kKey)});
}

// Whatever already sits at a temporary name, a link above all, is neither
// followed nor reused.
TEST_F(SaveCachedTuning, EntryFilesAreCreatedExclusivelyAndNeverThroughALink) {
  namespace fs = std::filesystem;
  fs::create_directories(cache_folder());
  const fs::path victim = scratch() / "victim";
  test::write_file(victim, "precious\n");
  // Three temporary names are occupied beforehand: a link to an existing file, a link to a missing
  // path, and a regular file. Each write to them must fail and leave its target unchanged.
  const fs::path link = cache_folder() / "entry.txt.tmp.1";
  const fs::path dangling = cache_folder() / "entry.txt.tmp.2";
  const fs::path existing = cache_folder() / "entry.txt.tmp.3";
  fs::create_symlink(victim, link);
  fs::create_symlink(scratch() / "absent", dangling);
  test::write_file(existing, "someone else's\n");

  EXPECT_FALSE(write_tuning_cache_entry(link, kKey, 64));
  EXPECT_FALSE(write_tuning_cache_entry(dangling, kKey, 64));
  EXPECT_FALSE(write_tuning_cache_entry(existing, kKey, 64));
  EXPECT_EQ(test::read_file(victim), "precious\n");
  // The dangling link's target must not have been created through the link.
  EXPECT_FALSE(fs::exists(scratch() / "absent"));
  EXPECT_EQ(test::read_file(existing), "someone else's\n");

  const fs::path fresh = cache_folder() / "entry.txt.tmp.4";
  // A name that nothing occupies is written normally, so the failures above came only from the
  // occupied names.
  ASSERT_TRUE(write_tuning_cache_entry(fresh, kKey, 64));
  EXPECT_EQ(test::split_lines(test::read_file(fresh))[3], kKey);
}

TEST_F(SaveCachedTuning, FailedWriteLeavesNoTemporaryFileAndTheOldEntry) {
  ASSERT_TRUE(save_cached_tuning(kKey, 64));
  const std::string old_entry = test::read_file(tuning_cache_file(kKey));
  // The child may not write past 16 bytes, so its entry cannot be written.
  const pid_t child = test::start_child([] {
    // SIGXFSZ is ignored so that writing past the limit makes the write fail instead of killing
    // the child; the store's false then becomes exit status 1.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16, 16};
    // If the limit cannot be set, the child exits with 0, and the expectation of 1 below fails
    // instead of passing by accident.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return true;
    return save_cached_tuning(kKey, 128);
  });
  EXPECT_EQ(test::wait_for_child(child), 1) << "the store must report its failure";
  // After the failed store only the old entry's name remains and its bytes are unchanged.
  EXPECT_EQ(cache_folder_names(), Names{entry_name(kKey)});
  EXPECT_EQ(test::read_file(tuning_cache_file(kKey)), old_entry);
}

}  // namespace
}  // namespace tavik
