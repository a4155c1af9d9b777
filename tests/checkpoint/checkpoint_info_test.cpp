// The residue checksum and the --checkpoint-info line of the built program.
#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "checkpoint/checkpoint_file.h"
#include "checkpoint/checkpoint_info.h"
#include "checkpoint/residue_checksum.h"
#include "tests/checkpoint/scratch_folder.h"
#include "tests/support/checkpoint_files.h"
#include "tests/support/checkpoint_samples.h"
#include "tests/support/run_program.h"

namespace tavik {
namespace {

using boost::multiprecision::cpp_int;

// Reference checksum: Horner's rule from the last digit down, since digits[0] is least
// significant, reduced mod 1000000007 and 1000000009. For example, {5, 1} in radix 10 gives 15. An
// empty vector gives (0, 0).
std::pair<uint64_t, uint64_t> reference_checksum(const std::vector<uint32_t>& digits,
                                                 uint64_t radix) {
  cpp_int value = 0;
  // The i-- > 0 form counts down without wrapping, and does nothing for an empty vector.
  for (std::size_t i = digits.size(); i-- > 0;) value = value * radix + digits[i];
  return {static_cast<uint64_t>(value % 1000000007), static_cast<uint64_t>(value % 1000000009)};
}

TEST(ResidueChecksum, WorkedValues) {
  TavikCheckpoint r = test::two_digit_checkpoint();
  r.radix = 10;
  r.digits = {5, 1};
  EXPECT_EQ(checkpoint_residue_checksum(r), std::make_pair(uint64_t{15}, uint64_t{15}))
      << "most significant digit first";
  // A single digit below both moduli is its own residue in each.
  r.digits = {998244352};
  r.radix = 998244353;
  EXPECT_EQ(checkpoint_residue_checksum(r),
            std::make_pair(uint64_t{998244352}, uint64_t{998244352}));
  r.digits.clear();
  EXPECT_EQ(checkpoint_residue_checksum(r), std::make_pair(uint64_t{0}, uint64_t{0}));
}

TEST(ResidueChecksum, AgreesWithBigIntegers) {
  const struct {
    std::size_t count;
    uint64_t radix;
  } shapes[] = {{1, 2}, {7, 100}, {64, 998244353}, {500, 100000000}, {33, 1000000008}};
  test::SeededRng rng(77);
  for (const auto& shape : shapes) {
    std::vector<uint32_t> digits(shape.count);
    for (uint32_t& d : digits) d = static_cast<uint32_t>(rng.uniform(0, shape.radix - 1));
    // The top digit is set to radix - 1, so the value really has count digits and reaches the top
    // of the range.
    digits.back() = static_cast<uint32_t>(shape.radix - 1);
    const auto expected = reference_checksum(digits, shape.radix);
    EXPECT_EQ(residue_checksum(digits.data(), digits.size(), shape.radix), expected)
        << shape.count << " digits, radix " << shape.radix;
    // Exercises the overload that takes signed 64-bit digits, with the same values.
    const std::vector<int64_t> wide(digits.begin(), digits.end());
    EXPECT_EQ(residue_checksum(wide.data(), wide.size(), shape.radix), expected)
        << "signed 64-bit digits";
  }
}

class CheckpointInfo : public test::ScratchFolder {};

// The settings line, then the info line.
std::string info_line_of(const test::ProgramResult& result) {
  const std::vector<std::string> lines = test::split_lines(result.out);
  return lines.size() == 2 ? lines[1] : "unexpected output: " + result.out;
}

TEST_F(CheckpointInfo, PrintsTheRecord) {
  TavikCheckpoint r = test::two_digit_checkpoint();
  const std::string plus = path_of("plus.ckpt");
  write_tavik_checkpoint(plus, r);
  r.c = -1;
  r.ntt_log2 = 3;
  r.digits = {5, 1};
  const std::string minus = path_of("minus.ckpt");
  write_tavik_checkpoint(minus, r);

  const struct {
    std::string path;
    std::string line;
  } cases[] = {
      {plus, "checkpoint-info: path=" + plus +
                 ", N=3*10^2+1, witness=2, processed_bits=4/9, multiplies=2, g=2, radix=100, "
                 "fold_divisor=3, active_limbs=2, ntt_length=4, window_bits=1, checksum=211:211"},
      {minus, "checkpoint-info: path=" + minus +
                  ", N=3*10^2-1, witness=2, processed_bits=4/9, multiplies=2, g=2, radix=100, "
                  "fold_divisor=3, active_limbs=2, ntt_length=8, window_bits=1, checksum=105:105"},
  };
  for (const auto& c : cases) {
    const test::ProgramResult result = test::run_program({"--checkpoint-info", c.path});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(info_line_of(result), c.line);
  }
}

TEST_F(CheckpointInfo, LargeValuesAndARelativePath) {
  const TavikCheckpoint r = test::wide_checkpoint(300, 4);
  write_tavik_checkpoint(path_of("wide.ckpt"), r);
  const auto [first, second] = reference_checksum(r.digits, r.radix);
  const std::string relative =
      std::filesystem::relative(path_of("wide.ckpt"), std::filesystem::current_path()).string();
  const test::ProgramResult result = test::run_program({"--checkpoint-info", relative});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(info_line_of(result),
            "checkpoint-info: path=" + relative +
                ", N=7*10^2400+1, witness=5, processed_bits=3900/8100, multiplies=600, g=8, "
                "radix=100000000, fold_divisor=7, active_limbs=300, ntt_length=1024, "
                "window_bits=6, checksum=" +
                std::to_string(first) + ":" + std::to_string(second));
}

TEST_F(CheckpointInfo, RefusedFilesPrintNothing) {
  const std::string missing = path_of("missing.ckpt");
  const std::string damaged = path_of("damaged.ckpt");
  test::Bytes image = test::checkpoint_file_image(test::two_digit_checkpoint());
  image[144] ^= 4;  // digit 2 becomes 6, still below the radix
  test::write_file_bytes(damaged, image);
  const std::string truncated = path_of("truncated.ckpt");
  // Dropping the last byte leaves 147 bytes, short of the second digit.
  image.pop_back();
  test::write_file_bytes(truncated, image);

  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {missing, "cannot open checkpoint file: " + missing},
      {damaged, "checkpoint SHA-256 mismatch: " + damaged},
      {truncated, "checkpoint is truncated: " + truncated},
  };
  for (const auto& c : cases) {
    const test::ProgramResult result = test::run_program({"--checkpoint-info", c.path});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "error: " + c.message + "\n");
    const std::vector<std::string> lines = test::split_lines(result.out);
    ASSERT_EQ(lines.size(), 1u) << result.out;
    // Only the settings line is printed before the error; rfind(prefix, 0) == 0 is a starts-with
    // test.
    EXPECT_EQ(lines[0].rfind("GPU tuning: ntt_blocks=", 0), 0u);
  }
}

}  // namespace
}  // namespace tavik
