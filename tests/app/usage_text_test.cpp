// Shape of the usage text as the built program prints it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace tavik {
namespace {

// Characters of a UTF-8 text (every byte that does not continue one).
std::size_t utf8_length(const std::string& text) {
  std::size_t count = 0;
  // A byte of the form 10xxxxxx continues a character, so a multi-byte character adds exactly 1.
  for (unsigned char byte : text) count += (byte & 0xC0) != 0x80;
  return count;
}

std::string repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

class UsageTextTest : public ::testing::Test {
 protected:
  // Runs the program with no arguments. A fatal ASSERT here skips the test body, so every test can
  // index the 29 lines it expects.
  void SetUp() override {
    result_ = test::run_program({});
    lines_ = test::split_lines(result_.out);
    ASSERT_EQ(lines_.size(), 30u) << result_.out;
    // The settings line comes first; the usage text is the rest.
    lines_.erase(lines_.begin());
  }
  test::ProgramResult result_;
  std::vector<std::string> lines_;
};

TEST_F(UsageTextTest, NoArgumentsPrintUsageAndExitOne) {
  EXPECT_EQ(result_.exit_status, 1);
  EXPECT_EQ(result_.err, "");
  EXPECT_EQ(result_.out.back(), '\n');
}

TEST_F(UsageTextTest, BannerIsElevenLinesOf88Characters) {
  // The piece is three bytes long, so the rule holds 264 bytes but only 88 characters.
  const std::string rule = repeated("\xE2\x95\x90", 88);
  EXPECT_EQ(lines_[0], rule);
  EXPECT_EQ(lines_[8], rule);
  EXPECT_EQ(rule.size(), 264u);
  // Indices 0 to 10 are the eleven banner lines, counted in characters so the multi-byte rules
  // also measure 88.
  for (int i = 0; i < 11; ++i) {
    SCOPED_TRACE("banner line " + std::to_string(i + 1));
    EXPECT_EQ(utf8_length(lines_[i]), 88u);
  }
  // Indices 1 to 7 are the art, made only of one-byte characters, so their byte size must be 88
  // too.
  for (int i = 1; i <= 7; ++i) {
    SCOPED_TRACE("art line " + std::to_string(i + 1));
    EXPECT_EQ(lines_[i].size(), 88u);
    EXPECT_EQ(lines_[i].find_first_not_of(" .o'8PY`bd"), std::string::npos) << lines_[i];
  }
  const std::string title = lines_[9];
  // The title text fills columns 23 to 64 with 23 blanks on each side, centring it in 88 columns.
  EXPECT_EQ(title.substr(0, 23), std::string(23, ' '));
  EXPECT_EQ(title.substr(65), std::string(23, ' '));
  EXPECT_NE(title[23], ' ');
  EXPECT_NE(title[64], ' ');
  const std::string version = lines_[10];
  // The version text starts at column 27 and its last non-blank character is at column 60, leaving
  // 27 blanks on each side.
  EXPECT_EQ(version.substr(0, 27), std::string(27, ' '));
  EXPECT_EQ(version.substr(27, 16), "Version 2.3 CUDA");
  EXPECT_EQ(version.substr(61), std::string(27, ' '));
  EXPECT_NE(version[60], ' ');
}

TEST_F(UsageTextTest, CommandLinesCarryTheProgramNameAsGiven) {
  // The program name is set when the tests are built; each command line must carry it unchanged.
  const std::string program = TAVIK_CPU_PROGRAM;
  const std::vector<std::string> expected = {
      "TAVIK commands:",
      "  " + program + " --check <k*b^n+/-1> [Fermat-witness, default 2]",
      "  " + program + " --check <k> <b> <n> <c:+1|-1> [Fermat-witness, default 2]",
      "  " + program + " --checkpoint-info <checkpoint-file>",
      "  " + program + " --selftest",
      "  " + program + " --bench-square <k> <b> <n> <c:+1|-1> <iterations>",
      "  " + program + " --bench-mul <k> <b> <n> <c:+1|-1> <iterations>",
      "global options (may appear anywhere):",
  };
  EXPECT_EQ(std::vector<std::string>(lines_.begin() + 11, lines_.begin() + 19), expected);
}

struct OptionLine {
  const char* text;
  std::size_t gap;  // blanks before the description
};

TEST_F(UsageTextTest, OptionLinesLineUpTheirDescriptions) {
  const OptionLine kOptionLines[] = {
      {"  --force-ntt-blocks <1..4096>  disable auto-tuning and force the NTT block cap", 2},
      {"  --force-window-bits <1..8>    disable automatic sliding-window selection", 4},
      {"  --duty-percent <1..100>       full-check GPU duty cycle; default 100", 7},
      {"  --verify-cpp-int               repeat --check independently with Boost cpp_int on CPU",
       15},
      {"  --tuning-cache-dir <path>      persistent NTT tuning cache; default .tavik_tuning_cache",
       6},
      {"  --tuning-cache-max-age-hours N refresh cached tuning after N hours; default 24", 1},
      {"  --no-tuning-cache              disable persistent NTT tuning cache", 14},
      {"  --checkpoint <path>            save a portable SHA-256-protected check state", 12},
      {"  --checkpoint-every-bits <N>    periodic save interval; 0=end/interrupt only", 4},
      {"  --resume-checkpoint            require and resume the checkpoint file", 12},
  };
  // 19 lines before the options plus 10 option lines: the option lines end the usage text.
  ASSERT_EQ(lines_.size(), 19u + 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    const std::string& line = lines_[19 + i];
    SCOPED_TRACE(line);
    EXPECT_EQ(line, kOptionLines[i].text);
    // The description starts after 32 characters in the first three lines, 33 after.
    const std::size_t description = i < 3 ? 32 : 33;
    ASSERT_GT(line.size(), description);
    EXPECT_NE(line[description], ' ');
    // gap_start is the first blank of the run before the description. For the first line the
    // placeholder ends at column 29, so gap_start is 30 and the gap is 32 - 30 = 2.
    const std::size_t gap_start = line.find_last_not_of(' ', description - 1) + 1;
    EXPECT_EQ(description - gap_start, kOptionLines[i].gap);
  }
}

}  // namespace
}  // namespace tavik
