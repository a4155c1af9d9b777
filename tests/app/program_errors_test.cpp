// The built program's error lines: options, environment and the conversion
// order of the commands.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace tavik {
namespace {

using test::run_program;
using Environment = std::map<std::string, std::string>;

// args go on the program's command line and env into its environment; message is the text expected
// after "error: ".
struct ErrorCase {
  std::vector<std::string> args;
  Environment env;
  const char* message;
  const char* reason;
};

// Every failure is one "error: " line on standard error and status 1.
void expect_error(const ErrorCase& c, bool after_settings_line) {
  SCOPED_TRACE(c.reason);
  const test::ProgramResult result = run_program(c.args, c.env);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, std::string("error: ") + c.message + "\n");
  // after_settings_line marks failures that come after the program has already printed its
  // settings line.
  const std::vector<std::string> lines = test::split_lines(result.out);
  if (after_settings_line) {
    // ASSERT stops the check before lines[0] is read when the count is wrong.
    ASSERT_EQ(lines.size(), 1u) << result.out;
    // rfind with position 0 only matches at the start, so this is a prefix test.
    EXPECT_EQ(lines[0].rfind("GPU tuning: ntt_blocks=", 0), 0u);
  } else {
    EXPECT_EQ(result.out, "");
  }
}

TEST(ProgramErrors, BadOptionValues) {
  // An option given as the last argument has no value even after a command word. A repeat that is
  // refused fails the run although the earlier value parsed. The retired --ntt-blocks gets its own
  // message in both forms.
  const ErrorCase cases[] = {
      {{"--duty-percent="}, {}, "--duty-percent requires a value", "joined, empty"},
      {{"--selftest", "--duty-percent"},
       {},
       "--duty-percent requires a value",
       "separate, last argument"},
      {{"--duty-percent", ""}, {}, "--duty-percent requires a value", "separate, empty"},
      {{"--duty-percent=0x10"}, {}, "--duty-percent must be an integer in [1, 100]", "hexadecimal"},
      {{"--force-window-bits", "9"},
       {},
       "--force-window-bits must be an integer in [1, 8]",
       "width above 8"},
      {{"--force-ntt-blocks=0"}, {}, "--force-ntt-blocks must be an integer in [1, 4096]", "cap 0"},
      {{"--force-ntt-blocks"}, {}, "--force-ntt-blocks requires a value", "cap without value"},
      {{"--tuning-cache-max-age-hours", "8761"},
       {},
       "--tuning-cache-max-age-hours must be an integer in [1, 8760]",
       "age above a year"},
      {{"--checkpoint="}, {}, "--checkpoint must not be empty", "empty checkpoint path"},
      {{"--checkpoint"}, {}, "--checkpoint requires a value", "checkpoint without value"},
      {{"--tuning-cache-dir="}, {}, "--tuning-cache-dir must not be empty", "empty cache folder"},
      {{"--checkpoint-every-bits=-5"},
       {},
       "--checkpoint-every-bits must be a non-negative integer",
       "negative interval"},
      {{"--checkpoint-every-bits= -5"},
       {},
       "--checkpoint-every-bits must be a non-negative integer",
       "negative after a blank must not wrap to 2^64 - 5"},
      {{"--checkpoint-every-bits", "99999999999999999999"},
       {},
       "--checkpoint-every-bits must be a non-negative 64-bit integer",
       "twenty nines"},
      {{"--checkpoint-every-bits="},
       {},
       "--checkpoint-every-bits must be a non-negative integer",
       "empty interval"},
      {{"--verify-cpp-int=yes"},
       {},
       "--verify-cpp-int is a flag and does not take a value",
       "flag with a value"},
      {{"--resume-checkpoint="},
       {},
       "--resume-checkpoint is a flag and does not take a value",
       "flag with an empty value"},
      {{"--ntt-blocks", "64"},
       {},
       "--ntt-blocks was renamed to --force-ntt-blocks; omit it to use automatic tuning",
       "retired option, separate"},
      {{"--ntt-blocks=64"},
       {},
       "--ntt-blocks was renamed to --force-ntt-blocks; omit it to use automatic tuning",
       "retired option, joined"},
      {{"--duty-percent=50", "--duty-percent=500"},
       {},
       "--duty-percent must be an integer in [1, 100]",
       "a later bad repeat still fails"},
  };
  // These are refused before the settings line, so standard output must be empty.
  for (const ErrorCase& c : cases) expect_error(c, false);
}

TEST(ProgramErrors, BadEnvironmentFailsEveryCommand) {
  const char* const kDuty = "TAVIK_DUTY_PERCENT must be an integer in [1, 100]";
  // The environment is read whenever the settings record is built, whatever the command, even for
  // the usage text. NTT_BLOCKS and WINDOW_BITS are both bad in one row, and the message names
  // NTT_BLOCKS, so it is read first. Option values and refused flags are checked before the record
  // is built, and checkpoint options never read it.
  const ErrorCase cases[] = {
      {{}, {{"TAVIK_DUTY_PERCENT", "0"}}, kDuty, "the usage text too"},
      {{"--selftest"}, {{"TAVIK_DUTY_PERCENT", "0"}}, kDuty, "the command never starts"},
      {{"--checkpoint-info", "x.ckpt"}, {{"TAVIK_DUTY_PERCENT", "0"}}, kDuty, "checkpoint info"},
      {{"--force-ntt-blocks=8"},
       {{"TAVIK_DUTY_PERCENT", "0"}},
       kDuty,
       "a good option value, then the record is built"},
      {{"--tuning-cache-dir="},
       {{"TAVIK_DUTY_PERCENT", "0"}},
       kDuty,
       "the folder is stored before it is tested, so the record comes first"},
      {{},
       {{"TAVIK_NTT_BLOCKS", "0"}, {"TAVIK_WINDOW_BITS", "9"}},
       "TAVIK_NTT_BLOCKS must be an integer in [1, 4096]",
       "the first bad variable is named"},
      {{},
       {{"TAVIK_WINDOW_BITS", "3 "}},
       "TAVIK_WINDOW_BITS must be an integer in [1, 8]",
       "trailing blank"},
      {{},
       {{"TAVIK_TUNING_CACHE_MAX_AGE_HOURS", "0"}},
       "TAVIK_TUNING_CACHE_MAX_AGE_HOURS must be an integer in [1, 8760]",
       "age 0"},
      // A bad option value is found before the record, and so the environment, is read.
      {{"--force-ntt-blocks=0"},
       {{"TAVIK_DUTY_PERCENT", "0"}},
       "--force-ntt-blocks must be an integer in [1, 4096]",
       "option value tested first"},
      {{"--verify-cpp-int=1"},
       {{"TAVIK_DUTY_PERCENT", "0"}},
       "--verify-cpp-int is a flag and does not take a value",
       "refused flag reads nothing"},
      {{"--checkpoint="},
       {{"TAVIK_DUTY_PERCENT", "0"}},
       "--checkpoint must not be empty",
       "checkpoint options do not read the environment"},
  };
  // Every failure here also comes before the settings line.
  for (const ErrorCase& c : cases) expect_error(c, false);
}

TEST(ProgramErrors, ConversionOrderDecidesTheMessage) {
  const char* const kU64 = "invalid uint64 argument";
  // For --check the order is the witness, then c, then k, b and n. c has its own conversion, whose
  // message is "stoi" and which refuses values outside 32 bits, e.g. 99999999999. The bench
  // commands convert the iteration count first, then c, then k, b and n. The expression form is
  // checked before its witness.
  const ErrorCase cases[] = {
      {{"--check", "3", "2", "5", "x", "7"}, {}, "stoi", "witness converts, then c fails"},
      {{"--check", "x", "2", "5", "1", "z"}, {}, kU64, "bad witness and bad k"},
      {{"--check", "3", "2", "5", "x", "z"}, {}, kU64, "the witness before c"},
      {{"--check", "3", "2", "y", "x"}, {}, "stoi", "c before n"},
      {{"--check", "3", "2", "5", "99999999999"}, {}, "stoi", "c outside 32 bits"},
      {{"--check", "3", "2", "5", ""}, {}, "stoi", "empty c"},
      {{"--check", "3", "2", "5", "1", "-"}, {}, kU64, "witness without digits"},
      {{"--check", "3", "2", "5x", "1"}, {}, kU64, "bad n"},
      {{"--check", "3*2^5", "z"},
       {},
       "expression must end in +1 or -1",
       "the expression before the witness"},
      {{"--check", "3*2^5+1", "z"}, {}, kU64, "good expression, bad witness"},
      {{"--check", "2^+1"}, {}, "invalid TAVIK expression", "short expression"},
      {{"--bench-square", "x", "10", "2560", "1", "y"}, {}, "stoi", "the iteration count before k"},
      {{"--bench-mul", "4", "10", "2560", "q", "5"}, {}, "stoi", "c before n, b, k"},
      {{"--bench-mul", "4", "10", "n", "1", "3000000000"},
       {},
       "stoi",
       "iteration count outside 32 bits"},
      {{"--bench-square", "4", "b", "2560", "1", "5"}, {}, kU64, "bad b"},
      {{"--checkpoint-info", "missing.ckpt", "--resume-checkpoint"},
       {},
       "runtime checkpoint options are not valid with --checkpoint-info",
       "refused before the file is opened"},
      {{"--checkpoint-every-bits=0", "--checkpoint-info", "missing.ckpt"},
       {},
       "runtime checkpoint options are not valid with --checkpoint-info",
       "any checkpoint option, before the command word too"},
  };
  // These fail once the command has begun, after the settings line has been printed.
  for (const ErrorCase& c : cases) expect_error(c, true);
}

}  // namespace
}  // namespace tavik
