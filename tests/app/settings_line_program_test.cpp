// The settings line of the built program under options and environment.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace tavik {
namespace {

using Environment = std::map<std::string, std::string>;

struct SettingsCase {
  std::vector<std::string> args;
  Environment env;
  const char* line;
  const char* reason;
};

TEST(SettingsLineProgram, OptionsOverrideTheEnvironmentAndTheLastOneWins) {
  // The default line shows ntt_blocks=auto(initial):64, window_bits=auto and the cache folder with
  // 24h. A forced value shows "forced:N". An empty TAVIK_NTT_BLOCKS is not forced, yet an empty
  // TAVIK_DISABLE_TUNING_CACHE still disables the cache. A cache folder given later switches the
  // cache on again. --no-tuning-cache=1 is not recognised, so it changes nothing.
  const SettingsCase cases[] = {
      {{},
       {},
       "GPU tuning: ntt_blocks=auto(initial):64, window_bits=auto, duty_percent=100, "
       "cpp_int_verify=disabled, tuning_cache=.tavik_tuning_cache:24h",
       "defaults"},
      {{"--force-ntt-blocks", "256", "--force-window-bits=3", "--duty-percent", "50",
        "--verify-cpp-int", "--tuning-cache-dir=tc", "--tuning-cache-max-age-hours", "48"},
       {},
       "GPU tuning: ntt_blocks=forced:256, window_bits=forced:3, duty_percent=50, "
       "cpp_int_verify=enabled, tuning_cache=tc:48h",
       "every GPU option, separate and joined forms"},
      {{"--duty-percent= 7"},
       {},
       "GPU tuning: ntt_blocks=auto(initial):64, window_bits=auto, duty_percent=7, "
       "cpp_int_verify=disabled, tuning_cache=.tavik_tuning_cache:24h",
       "a blank after the = is allowed"},
      {{"--duty-percent", "10", "--duty-percent=20"},
       {},
       "GPU tuning: ntt_blocks=auto(initial):64, window_bits=auto, duty_percent=20, "
       "cpp_int_verify=disabled, tuning_cache=.tavik_tuning_cache:24h",
       "the last occurrence wins"},
      {{"--tuning-cache-max-age-hours", "48"},
       {{"TAVIK_TUNING_CACHE_MAX_AGE_HOURS", "12"}},
       "GPU tuning: ntt_blocks=auto(initial):64, window_bits=auto, duty_percent=100, "
       "cpp_int_verify=disabled, tuning_cache=.tavik_tuning_cache:48h",
       "option over environment"},
      {{"--force-ntt-blocks=32"},
       {{"TAVIK_NTT_BLOCKS", "16"}, {"TAVIK_WINDOW_BITS", "5"}},
       "GPU tuning: ntt_blocks=forced:32, window_bits=forced:5, duty_percent=100, "
       "cpp_int_verify=disabled, tuning_cache=.tavik_tuning_cache:24h",
       "option replaces one forced value, the other stays"},
      {{},
       {{"TAVIK_NTT_BLOCKS", ""}},
       "GPU tuning: ntt_blocks=auto(initial):64, window_bits=auto, duty_percent=100, "
       "cpp_int_verify=disabled, tuning_cache=.tavik_tuning_cache:24h",
       "empty cap is not forced"},
      {{},
       {{"TAVIK_NTT_BLOCKS", "256"}, {"TAVIK_WINDOW_BITS", " 3"}, {"TAVIK_DUTY_PERCENT", "+40"}},
       "GPU tuning: ntt_blocks=forced:256, window_bits=forced:3, duty_percent=40, "
       "cpp_int_verify=disabled, tuning_cache=.tavik_tuning_cache:24h",
       "environment values with blank and sign"},
      {{},
       {{"TAVIK_DISABLE_TUNING_CACHE", ""}, {"TAVIK_TUNING_CACHE_DIR", "/tmp/tc"}},
       "GPU tuning: ntt_blocks=auto(initial):64, window_bits=auto, duty_percent=100, "
       "cpp_int_verify=disabled, tuning_cache=disabled",
       "disabled by an empty value"},
      {{"--tuning-cache-dir", "here"},
       {{"TAVIK_DISABLE_TUNING_CACHE", ""}},
       "GPU tuning: ntt_blocks=auto(initial):64, window_bits=auto, duty_percent=100, "
       "cpp_int_verify=disabled, tuning_cache=here:24h",
       "a cache folder switches the cache on again"},
      {{"--no-tuning-cache", "--tuning-cache-dir", "d"},
       {},
       "GPU tuning: ntt_blocks=auto(initial):64, window_bits=auto, duty_percent=100, "
       "cpp_int_verify=disabled, tuning_cache=d:24h",
       "folder after the switch: on"},
      {{"--tuning-cache-dir", "d", "--no-tuning-cache"},
       {},
       "GPU tuning: ntt_blocks=auto(initial):64, window_bits=auto, duty_percent=100, "
       "cpp_int_verify=disabled, tuning_cache=disabled",
       "switch after the folder: off"},
      {{"--no-tuning-cache=1"},
       {},
       "GPU tuning: ntt_blocks=auto(initial):64, window_bits=auto, duty_percent=100, "
       "cpp_int_verify=disabled, tuning_cache=.tavik_tuning_cache:24h",
       "--no-tuning-cache=1 is no option and changes nothing"},
      {{},
       {{"TAVIK_TUNING_CACHE_DIR", ""}},
       "GPU tuning: ntt_blocks=auto(initial):64, window_bits=auto, duty_percent=100, "
       "cpp_int_verify=disabled, tuning_cache=.tavik_tuning_cache:24h",
       "empty folder falls back to the default"},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.reason);
    // Options alone leave no command: the usage text follows, status 1.
    const test::ProgramResult result = test::run_program(c.args, c.env);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> lines = test::split_lines(result.out);
    // Thirty lines are the settings line followed by the 29-line usage text, the same count the
    // usage test checks.
    ASSERT_EQ(lines.size(), 30u) << result.out;
    // Only the first line is compared; the usage text after it is left to the usage tests.
    EXPECT_EQ(lines[0], c.line);
  }
}

}  // namespace
}  // namespace tavik
