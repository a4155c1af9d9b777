/*
 * Tests how the GPU settings record is built from TAVIK_* environment variables, how settings_line
 * prints it, the accessors of the process-wide record and that record's one-time creation.
 * EnvironmentCase sets a row's variables for one case and unsets them afterwards, so rows do not
 * leak into each other. Creation tests call gpu_throttle_config_from_environment directly, which
 * reads the current environment on every call. The death test checks gpu_throttle_config, which
 * keeps the first record it builds.
 */
#include "app/gpu_throttle_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

#include "app/settings_line.h"
#include "tests/support/scoped_settings.h"

namespace tavik {
namespace {

// Sets the given variables for the scope of one case, all others unset.
class EnvironmentCase {
 public:
  explicit EnvironmentCase(const std::map<std::string, std::string>& variables)
      : variables_(variables) {
    // setenv with overwrite 1 replaces any existing value, and the destructor unsets every named
    // variable without restoring an earlier value. The row with no variables relies on none of
    // them being set for the test process.
    for (const auto& [name, value] : variables_) setenv(name.c_str(), value.c_str(), 1);
  }
  ~EnvironmentCase() {
    for (const auto& [name, value] : variables_) unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::string> variables_;
};

struct CreationCase {
  std::map<std::string, std::string> environment;
  const char* line;  // the settings line of the record built from it
  const char* reason;
};

TEST(GpuThrottleConfigFromEnvironment, EachVariableFillsItsFields) {
  test::ScopedSettings settings;
  const CreationCase cases[] = {
      {{},
       "GPU tuning: ntt_blocks=auto(initial):64, window_bits=auto, duty_percent=100, "
       "cpp_int_verify=disabled, tuning_cache=.tavik_tuning_cache:24h",
       "nothing set: the defaults"},
      {{{"TAVIK_NTT_BLOCKS", ""},
        {"TAVIK_WINDOW_BITS", ""},
        {"TAVIK_DUTY_PERCENT", ""},
        {"TAVIK_TUNING_CACHE_DIR", ""},
        {"TAVIK_TUNING_CACHE_MAX_AGE_HOURS", ""}},
       "GPU tuning: ntt_blocks=auto(initial):64, window_bits=auto, duty_percent=100, "
       "cpp_int_verify=disabled, tuning_cache=.tavik_tuning_cache:24h",
       "empty values count as unset"},
      {{{"TAVIK_NTT_BLOCKS", "256"}, {"TAVIK_WINDOW_BITS", " 3"}},
       "GPU tuning: ntt_blocks=forced:256, window_bits=forced:3, duty_percent=100, "
       "cpp_int_verify=disabled, tuning_cache=.tavik_tuning_cache:24h",
       "forced cap and width, leading blank allowed"},
      {{{"TAVIK_NTT_BLOCKS", "4096"}, {"TAVIK_WINDOW_BITS", "1"}, {"TAVIK_DUTY_PERCENT", "1"}},
       "GPU tuning: ntt_blocks=forced:4096, window_bits=forced:1, duty_percent=1, "
       "cpp_int_verify=disabled, tuning_cache=.tavik_tuning_cache:24h",
       "bounds are inclusive"},
      {{{"TAVIK_TUNING_CACHE_DIR", "/var/tmp/tc"}, {"TAVIK_TUNING_CACHE_MAX_AGE_HOURS", "8760"}},
       "GPU tuning: ntt_blocks=auto(initial):64, window_bits=auto, duty_percent=100, "
       "cpp_int_verify=disabled, tuning_cache=/var/tmp/tc:8760h",
       "cache folder taken unchanged, largest age"},
      {{{"TAVIK_DISABLE_TUNING_CACHE", ""}},
       "GPU tuning: ntt_blocks=auto(initial):64, window_bits=auto, duty_percent=100, "
       "cpp_int_verify=disabled, tuning_cache=disabled",
       "set to the empty text still disables the cache"},
      {{{"TAVIK_DISABLE_TUNING_CACHE", "0"}},
       "GPU tuning: ntt_blocks=auto(initial):64, window_bits=auto, duty_percent=100, "
       "cpp_int_verify=disabled, tuning_cache=disabled",
       "any value disables, even 0"},
  };
  for (const CreationCase& c : cases) {
    SCOPED_TRACE(c.reason);
    EnvironmentCase environment(c.environment);
    EXPECT_EQ(settings_line(gpu_throttle_config_from_environment()), c.line);
  }
}

struct BadEnvironmentCase {
  std::map<std::string, std::string> environment;
  const char* message;
  const char* reason;
};

TEST(GpuThrottleConfigFromEnvironment, BadValuesFailInTheOrderOfTheFields) {
  test::ScopedSettings settings;
  // Most rows set two bad values and expect the message of the field read first: blocks, then
  // window bits, then duty percent, then cache age. A trailing blank or a lone blank is a bad
  // value, unlike an empty one.
  const BadEnvironmentCase cases[] = {
      {{{"TAVIK_NTT_BLOCKS", "0"}, {"TAVIK_WINDOW_BITS", "9"}},
       "TAVIK_NTT_BLOCKS must be an integer in [1, 4096]",
       "cap is tested before width"},
      {{{"TAVIK_WINDOW_BITS", "9"}, {"TAVIK_DUTY_PERCENT", "0"}},
       "TAVIK_WINDOW_BITS must be an integer in [1, 8]",
       "width before duty cycle"},
      {{{"TAVIK_DUTY_PERCENT", "0"}, {"TAVIK_TUNING_CACHE_MAX_AGE_HOURS", "0"}},
       "TAVIK_DUTY_PERCENT must be an integer in [1, 100]",
       "duty cycle before cache age"},
      {{{"TAVIK_TUNING_CACHE_MAX_AGE_HOURS", "8761"}},
       "TAVIK_TUNING_CACHE_MAX_AGE_HOURS must be an integer in [1, 8760]",
       "age above a year"},
      {{{"TAVIK_WINDOW_BITS", "3 "}},
       "TAVIK_WINDOW_BITS must be an integer in [1, 8]",
       "trailing blank"},
      {{{"TAVIK_NTT_BLOCKS", "4097"}},
       "TAVIK_NTT_BLOCKS must be an integer in [1, 4096]",
       "one above the largest cap"},
      {{{"TAVIK_DUTY_PERCENT", "101"}},
       "TAVIK_DUTY_PERCENT must be an integer in [1, 100]",
       "one above 100"},
      {{{"TAVIK_NTT_BLOCKS", " "}},
       "TAVIK_NTT_BLOCKS must be an integer in [1, 4096]",
       "a blank is not empty"},
  };
  for (const BadEnvironmentCase& c : cases) {
    SCOPED_TRACE(c.reason);
    EnvironmentCase environment(c.environment);
    try {
      gpu_throttle_config_from_environment();
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& failure) {
      EXPECT_STREQ(failure.what(), c.message);
    }
  }
}

TEST(SettingsLine, ShowsForcedWidthAndVerification) {
  // Fields left unset keep their defaults, so the blocks part prints as auto(initial):64.
  GpuThrottleConfig config;
  config.window_bits = 8;
  config.window_bits_forced = true;
  config.duty_percent = 37;
  config.cpp_int_verify = true;
  config.cache_dir = "rel/dir";
  config.cache_max_age_hours = 1;
  EXPECT_EQ(settings_line(config),
            "GPU tuning: ntt_blocks=auto(initial):64, window_bits=forced:8, duty_percent=37, "
            "cpp_int_verify=enabled, tuning_cache=rel/dir:1h");
}

TEST(GpuThrottleConfig, AccessorsReadTheProcessWideRecord) {
  test::ScopedSettings settings;
  GpuThrottleConfig& config = gpu_throttle_config();
  // Each accessor must show a field written through this reference, so all of them read the same
  // process-wide record.
  config.ntt_blocks_forced = true;
  config.duty_percent = 12;
  config.cpp_int_verify = true;
  config.cache_enabled = false;
  config.cache_dir = "elsewhere";
  config.cache_max_age_hours = 48;
  EXPECT_TRUE(ntt_blocks_are_forced());
  EXPECT_EQ(gpu_duty_percent(), 12);
  EXPECT_TRUE(cpp_int_verification_enabled());
  EXPECT_FALSE(tuning_cache_enabled());
  // Comparing addresses shows that tuning_cache_dir returns a reference into the record rather
  // than a copy.
  EXPECT_EQ(&tuning_cache_dir(), &config.cache_dir);
  EXPECT_EQ(tuning_cache_max_age_hours(), 48);
}

// Needs a fresh process, in which nothing has built the record yet.
TEST(GpuThrottleConfigDeathTest, FailedCreationIsRetriedAndTheEnvironmentReadOnce) {
  // The threadsafe style runs the statement in a freshly started copy of the test program, where
  // gpu_throttle_config has not yet built its record.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        for (const char* name :
             {"TAVIK_NTT_BLOCKS", "TAVIK_WINDOW_BITS", "TAVIK_TUNING_CACHE_DIR",
              "TAVIK_DISABLE_TUNING_CACHE", "TAVIK_TUNING_CACHE_MAX_AGE_HOURS"}) {
          // The other variables are unset so that only the duty percent can make creation fail.
          unsetenv(name);
        }
        setenv("TAVIK_DUTY_PERCENT", "0", 1);
        bool refused = false;
        try {
          // With duty percent 0 creation throws. The second call must try again and keep 40, and
          // the third must not read the environment again, so 70 is ignored. std::_Exit then
          // reports the three results as the exit code without running destructors in the child.
          gpu_throttle_config();
        } catch (const std::runtime_error&) {
          refused = true;
        }
        setenv("TAVIK_DUTY_PERCENT", "40", 1);
        const int created = gpu_throttle_config().duty_percent;
        setenv("TAVIK_DUTY_PERCENT", "70", 1);
        const int later = gpu_throttle_config().duty_percent;
        std::_Exit(refused && created == 40 && later == 40 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavik
