// The record's range check, the stored form of c and the digest.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "checkpoint/checkpoint_digest.h"
#include "checkpoint/checkpoint_sha256.h"
#include "checkpoint/tavik_checkpoint.h"
#include "tests/support/checkpoint_files.h"
#include "tests/support/checkpoint_samples.h"

namespace tavik {
namespace {

using test::two_digit_checkpoint;

// Empty text means the call returned, which matches the "" convention in ShapeCase.
std::string failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::runtime_error& failure) {
    return failure.what();
  }
  return "";
}

// c is stored as its 32-bit two's-complement form: +1 as 1 and -1 as 0xFFFFFFFF.
TEST(CheckpointCField, StoredFormsBothWays) {
  EXPECT_EQ(checkpoint_c_field(1), 1u);
  EXPECT_EQ(checkpoint_c_field(-1), 0xFFFFFFFFu);
  EXPECT_EQ(checkpoint_c_value(1), 1);
  EXPECT_EQ(checkpoint_c_value(0xFFFFFFFFu), -1);
  for (const int c : {0, 2, -2, 0x7FFFFFFF}) {
    EXPECT_EQ(failure_of([c] { checkpoint_c_field(c); }), "checkpoint c must be -1 or +1") << c;
  }
  // The stored values include the forms one away from -1 (0xFFFFFFFE) and the sign bit alone
  // (0x80000000); none of them may decode.
  for (const uint32_t stored : {0u, 2u, 0xFFFFFFFEu, 0x80000000u}) {
    EXPECT_EQ(failure_of([stored] { checkpoint_c_value(stored); }),
              "checkpoint contains an invalid c value")
        << stored;
  }
}

const char* const kExpression = "checkpoint contains invalid expression metadata";
const char* const kC = "checkpoint c must be -1 or +1";
const char* const kRepresentation = "checkpoint contains invalid representation metadata";
const char* const kRadix = "checkpoint contains invalid radix or divisor";
const char* const kProgress = "checkpoint contains invalid progress metadata";
const char* const kCount = "checkpoint contains an invalid digit count";
const char* const kDigit = "checkpoint contains a digit outside the radix range";

struct ShapeCase {
  std::function<void(TavikCheckpoint&)> change;
  const char* message;  // "" when the record stays valid
  const char* reason;
};

// Each row changes one field of the two-digit sample (k 3, b 10, n 2, witness 2, g 2, ntt_log2 2,
// window_bits 1, radix 100, fold_divisor 3, total_bits 9, processed_bits 4, multiplies 2). Checks
// run in the order expression, c, representation, radix and divisor, progress, count, digits, so
// rows that break two fields show which one is reported.
const ShapeCase kShapeCases[] = {
    {[](TavikCheckpoint&) {}, "", "the sample itself"},
    {[](TavikCheckpoint& r) { r.k = 0; }, kExpression, "k = 0"},
    {[](TavikCheckpoint& r) { r.b = 1; }, kExpression, "b = 1"},
    {[](TavikCheckpoint& r) { r.n = 0; }, kExpression, "n = 0"},
    {[](TavikCheckpoint& r) { r.witness = 1; }, kExpression, "witness 1"},
    {[](TavikCheckpoint& r) { r.c = 0; }, kC, "c = 0"},
    {[](TavikCheckpoint& r) { r.c = 2; }, kC, "c = +2"},
    {[](TavikCheckpoint& r) { r.k = 0, r.c = 0; }, kExpression, "expression checked before c"},
    {[](TavikCheckpoint& r) { r.g = 0; }, kRepresentation, "g = 0"},
    {[](TavikCheckpoint& r) { r.g = 3; }, kRepresentation, "g > n"},
    {[](TavikCheckpoint& r) { r.ntt_log2 = 0; }, kRepresentation, "ntt_log2 = 0"},
    {[](TavikCheckpoint& r) { r.ntt_log2 = 22; }, kRepresentation, "ntt_log2 = 22"},
    {[](TavikCheckpoint& r) { r.ntt_log2 = 64; }, kRepresentation, "a shift past 63 is refused"},
    {[](TavikCheckpoint& r) { r.window_bits = 0; }, kRepresentation, "window 0"},
    {[](TavikCheckpoint& r) { r.window_bits = 9; }, kRepresentation, "window 9"},
    {[](TavikCheckpoint& r) { r.window_bits = 8; }, "", "window 8"},
    {[](TavikCheckpoint& r) { r.g = 0, r.c = 3; }, kC, "c before representation"},
    {[](TavikCheckpoint& r) { r.radix = 1; }, kRadix, "radix 1"},
    {[](TavikCheckpoint& r) { r.radix = 998244354; }, kRadix, "radix above the largest"},
    {[](TavikCheckpoint& r) { r.radix = 998244353; }, "", "the largest radix"},
    {[](TavikCheckpoint& r) { r.fold_divisor = 0; }, kRadix, "divisor 0"},
    {[](TavikCheckpoint& r) { r.fold_divisor = 4294967296u; }, kRadix, "divisor 2^32"},
    {[](TavikCheckpoint& r) { r.fold_divisor = 4294967295u; }, "", "divisor 2^32 - 1"},
    {[](TavikCheckpoint& r) { r.total_bits = 0, r.processed_bits = 0, r.multiplies = 0; },
     kProgress, "no exponent bits"},
    {[](TavikCheckpoint& r) { r.processed_bits = 10; }, kProgress, "past the exponent"},
    {[](TavikCheckpoint& r) { r.multiplies = 5; }, kProgress, "more multiplies than bits"},
    {[](TavikCheckpoint& r) { r.processed_bits = 9, r.multiplies = 9; }, "",
     "a completed run with multiplies = processed_bits"},
    {[](TavikCheckpoint& r) { r.processed_bits = 0, r.multiplies = 0; }, "", "no progress yet"},
    {[](TavikCheckpoint& r) { r.g = 2, r.n = 2; }, "", "g = n"},
    {[](TavikCheckpoint& r) { r.digits.clear(); }, kCount, "no digits"},
    {[](TavikCheckpoint& r) {
       // With ntt_log2 = 2, the transform of 4 points holds only 2 digits; the capacity is
       // 2^(ntt_log2 - 1).
       r.digits = {1, 2, 3};
     },
     kCount, "3 digits need 2^3 points"},
    {[](TavikCheckpoint& r) {
       // 2^3 = 8 points hold up to 4 digits, so 3 digits are accepted.
       r.digits = {1, 2, 3}, r.ntt_log2 = 3;
     },
     "", "3 digits in 2^3"},
    {[](TavikCheckpoint& r) { r.ntt_log2 = 21, r.digits.assign(1048576, 0); }, "",
     "2^20 digits fill the longest transform"},
    {[](TavikCheckpoint& r) { r.ntt_log2 = 21, r.digits.assign(1048577, 0); }, kCount,
     "2^20 + 1 digits: within the count bound, too many for 2^21"},
    {[](TavikCheckpoint& r) { r.ntt_log2 = 21, r.digits.assign(1048609, 0); }, kCount,
     "above the count bound"},
    {[](TavikCheckpoint& r) {
       r.digits = {17, 100};
     },
     kDigit, "a digit equal to the radix"},
    {[](TavikCheckpoint& r) {
       r.digits = {99, 99};
     },
     "", "digits of radix - 1"},
    {[](TavikCheckpoint& r) {
       // Multiplies 5 exceeds processed_bits 4, and that is reported before the digit 100, which
       // equals the radix.
       r.digits = {100, 0}, r.multiplies = 5;
     },
     kProgress, "progress before digits"},
};

TEST(ValidateCheckpointShape, FirstFailingCheckInOrder) {
  for (const ShapeCase& c : kShapeCases) {
    SCOPED_TRACE(c.reason);
    TavikCheckpoint r = two_digit_checkpoint();
    c.change(r);
    EXPECT_EQ(failure_of([&] { validate_checkpoint_shape(r); }), c.message);
  }
}

// The digest occupies bytes 108..139 of the image, between the count and the digits.
TEST(TavikCheckpointDigest, IsTheHashOfTagAndFileWithoutDigest) {
  // The test image hashes bytes 0..107 and 140..end; the digest feeds fields.
  for (const TavikCheckpoint& r :
       {two_digit_checkpoint(), test::one_digit_checkpoint(), test::wide_checkpoint(300, 11)}) {
    const test::Bytes image = test::checkpoint_file_image(r);
    const Sha256Digest digest = tavik_checkpoint_digest(r);
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), image.begin() + 108));
  }
}

TEST(TavikCheckpointDigest, CoversEveryFieldAndDigit) {
  const TavikCheckpoint base = test::wide_checkpoint(4, 3);
  const Sha256Digest reference = tavik_checkpoint_digest(base);
  // Each change alters one field or the digit data, including the top bit of a digit and the order
  // of two digits, and every one must change the digest.
  const std::function<void(TavikCheckpoint&)> changes[] = {
      [](TavikCheckpoint& r) { ++r.k; },
      [](TavikCheckpoint& r) { ++r.b; },
      [](TavikCheckpoint& r) { ++r.n; },
      [](TavikCheckpoint& r) { ++r.witness; },
      [](TavikCheckpoint& r) { r.c = -1; },
      [](TavikCheckpoint& r) { ++r.g; },
      [](TavikCheckpoint& r) { ++r.ntt_log2; },
      [](TavikCheckpoint& r) { ++r.window_bits; },
      [](TavikCheckpoint& r) { ++r.radix; },
      [](TavikCheckpoint& r) { ++r.fold_divisor; },
      [](TavikCheckpoint& r) { ++r.total_bits; },
      [](TavikCheckpoint& r) { ++r.processed_bits; },
      [](TavikCheckpoint& r) { ++r.multiplies; },
      [](TavikCheckpoint& r) { r.digits.push_back(0); },
      [](TavikCheckpoint& r) { r.digits[0] ^= 1; },
      [](TavikCheckpoint& r) { r.digits[3] ^= 0x80000000u; },
      [](TavikCheckpoint& r) { std::swap(r.digits[1], r.digits[2]); },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    TavikCheckpoint r = base;
    changes[i](r);
    EXPECT_NE(tavik_checkpoint_digest(r), reference) << "change " << i;
  }
}

TEST(TavikCheckpointDigest, NoDigitsAndInvalidC) {
  TavikCheckpoint empty = two_digit_checkpoint();
  empty.digits.clear();
  const test::Bytes image = test::checkpoint_file_image(empty);
  // With no digits, the image ends right after the digest at 140 bytes.
  ASSERT_EQ(image.size(), 140u);
  EXPECT_TRUE(std::equal(image.begin() + 108, image.end(), tavik_checkpoint_digest(empty).begin()))
      << "a count of 0 and no digit bytes";

  TavikCheckpoint bad_c = two_digit_checkpoint();
  bad_c.c = 0;
  // Computing the digest of a record with c = 0 throws the same message that checkpoint_c_field
  // gives.
  EXPECT_EQ(failure_of([&] { tavik_checkpoint_digest(bad_c); }), kC);
}

}  // namespace
}  // namespace tavik
