/*
 * Exercises consume_gpu_throttle_args. It walks argv, stores the options it knows in the shared
 * records from gpu_throttle_config() and checkpoint_options(), and returns the other arguments as
 * pointers into the same argv. The fixture builds argv through ArgvBuilder and keeps the builder
 * in argv_, so those pointers stay valid and can be compared with argv() entries. The tests expect
 * a separate or joined value, the last occurrence to win, and a refused value to throw before its
 * field changes.
 */
#include "app/option_parser.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/checkpoint_options.h"
#include "app/gpu_throttle_config.h"
#include "tests/app/argv_builder.h"
#include "tests/support/scoped_settings.h"

namespace tavik {
namespace {

class OptionParserTest : public ::testing::Test {
 protected:
  std::vector<char*> consume(std::vector<std::string> args) {
    // Replacing argv_ destroys the previous builder. Pointers returned by an earlier consume only
    // live until the next one.
    argv_ = std::make_unique<test::ArgvBuilder>(std::move(args));
    return consume_gpu_throttle_args(argv_->argc(), argv_->argv());
  }
  std::string failure_of(std::vector<std::string> args) {
    try {
      consume(std::move(args));
    } catch (const std::runtime_error& failure) {
      return failure.what();
    }
    // A text no refusal produces, so an accepted argument list still fails a comparison with a
    // message.
    return "(accepted)";
  }
  char** argv() { return argv_->argv(); }

  test::ScopedSettings settings_;
  std::unique_ptr<test::ArgvBuilder> argv_;
};

TEST_F(OptionParserTest, PositionalArgumentsKeepTheirPointersAndOrder) {
  const std::vector<char*> positional =
      consume({"--duty-percent", "50", "--check", "--verify-cpp-int", "3*2^5+1",
               "--force-window-bits=4", "7", "--unknown"});
  // The given arguments start at index 1. --check (3), the expression (5), the lone 7 (7) and the
  // unknown --unknown (8) are kept. 50 is taken as the separate value of --duty-percent, and the
  // joined --force-window-bits=4 takes nothing after it.
  const std::vector<char*> expected = {argv()[0], argv()[3], argv()[5], argv()[7], argv()[8]};
  EXPECT_EQ(positional, expected);
  EXPECT_EQ(gpu_throttle_config().duty_percent, 50);
  EXPECT_TRUE(gpu_throttle_config().cpp_int_verify);
  EXPECT_EQ(gpu_throttle_config().window_bits, 4);
  EXPECT_TRUE(gpu_throttle_config().window_bits_forced);
}

TEST_F(OptionParserTest, SeparateValueIsTakenWhateverItHolds) {
  // The word after --checkpoint is its path even though it looks like an option, so resume stays
  // false.
  consume({"--checkpoint", "--resume-checkpoint"});
  EXPECT_EQ(checkpoint_options().path, "--resume-checkpoint");
  EXPECT_FALSE(checkpoint_options().resume);
  EXPECT_TRUE(checkpoint_options().any_given);
  // Here --check becomes the value and fails the range check, rather than being kept as a command.
  EXPECT_EQ(failure_of({"--duty-percent", "--check"}),
            "--duty-percent must be an integer in [1, 100]");
  // An empty separate value is checked the same way as an empty joined one.
  EXPECT_EQ(failure_of({"--tuning-cache-dir", ""}), "--tuning-cache-dir must not be empty");
}

struct CheckpointCase {
  std::vector<std::string> args;
  std::string path;
  std::uint64_t every_bits;
  bool resume;
  bool any_given;
  const char* reason;
};

TEST_F(OptionParserTest, CheckpointOptionsFillTheirRecord) {
  // In the last row --checkpoint-info is left for the command stage and its file is not consumed,
  // so nothing counts as given.
  const CheckpointCase cases[] = {
      {{}, "", 100000, false, false, "no option: defaults, nothing given"},
      {{"--force-ntt-blocks", "8", "--no-tuning-cache"},
       "",
       100000,
       false,
       false,
       "GPU options do not count as checkpoint options"},
      {{"--checkpoint", "a.ckpt"}, "a.ckpt", 100000, false, true, "separate path"},
      {{"--checkpoint=b.ckpt"}, "b.ckpt", 100000, false, true, "joined path"},
      {{"--checkpoint-every-bits", "0"}, "", 0, false, true, "0 saves only at the end"},
      {{"--checkpoint-every-bits=18446744073709551615"},
       "",
       18446744073709551615u,
       false,
       true,
       "largest interval"},
      {{"--resume-checkpoint"}, "", 100000, true, true, "resume flag"},
      {{"--checkpoint=x", "--checkpoint", "y", "--checkpoint-every-bits=5",
        "--checkpoint-every-bits", "6"},
       "y",
       6,
       false,
       true,
       "the last occurrence wins"},
      {{"--checkpoint-info", "f"}, "", 100000, false, false, "the command word is no option"},
  };
  for (const CheckpointCase& c : cases) {
    SCOPED_TRACE(c.reason);
    // The record is shared across rows; resetting it keeps one row's values out of the next.
    checkpoint_options() = CheckpointOptions{};
    consume(c.args);
    const CheckpointOptions& options = checkpoint_options();
    EXPECT_EQ(options.path, c.path);
    EXPECT_EQ(options.every_bits, c.every_bits);
    EXPECT_EQ(options.resume, c.resume);
    EXPECT_EQ(options.any_given, c.any_given);
  }
}

TEST_F(OptionParserTest, NoOptionSwitchesAForcedValueBackToAutomatic) {
  gpu_throttle_config().ntt_blocks = 16;
  gpu_throttle_config().ntt_blocks_forced = true;
  // None of these options touches the NTT block cap. --no-tuning-cache only affects the cache, so
  // the forced cap of 16 survives.
  consume({"--force-window-bits", "2", "--duty-percent=100", "--no-tuning-cache"});
  EXPECT_TRUE(gpu_throttle_config().ntt_blocks_forced);
  EXPECT_EQ(gpu_throttle_config().ntt_blocks, 16);
}

TEST_F(OptionParserTest, FailedConversionLeavesTheFieldAsItWas) {
  gpu_throttle_config().ntt_blocks = 16;
  // 5000 is above the cap's bound of 4096. The throw comes before any store, so the cap keeps 16
  // and its forced flag stays false.
  EXPECT_EQ(failure_of({"--force-ntt-blocks=5000"}),
            "--force-ntt-blocks must be an integer in [1, 4096]");
  EXPECT_EQ(gpu_throttle_config().ntt_blocks, 16);
  EXPECT_FALSE(gpu_throttle_config().ntt_blocks_forced);
}

TEST_F(OptionParserTest, CacheSwitchesFollowTheLastOption) {
  consume({"--no-tuning-cache", "--tuning-cache-dir", "d1"});
  EXPECT_TRUE(gpu_throttle_config().cache_enabled);
  EXPECT_EQ(gpu_throttle_config().cache_dir, "d1");
  // A second consume works on the same records. Here the switch comes after the folder, so the
  // cache ends off while the folder still changes to d2.
  consume({"--tuning-cache-dir=d2", "--no-tuning-cache"});
  EXPECT_FALSE(gpu_throttle_config().cache_enabled);
  EXPECT_EQ(gpu_throttle_config().cache_dir, "d2");
}

}  // namespace
}  // namespace tavik
