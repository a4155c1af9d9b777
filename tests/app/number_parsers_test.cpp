/*
 * Pins down how the number helpers turn text into values. parse_u64 is expected to keep the C
 * library conversion rules (leading white space, a sign, saturation above 2^64 - 1, a minus sign
 * negating modulo 2^64) but to refuse any text that is not used up to its end. parse_bounded_int
 * adds inclusive bounds and messages that carry the option name. parse_u64_option refuses every
 * minus sign and every overflow, and read_env_int reads a variable with a fallback. Table rows run
 * under SCOPED_TRACE, and failure_of turns a thrown runtime_error into the message that each
 * refused row compares.
 */
#include "app/number_parsers.h"

#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "tests/support/scoped_settings.h"
#include "tests/support/seeded_rng.h"

namespace tavik {
namespace {

using boost::multiprecision::cpp_int;

// 2^64 - 1 is both the value an oversized text saturates to and the all-ones pattern that hard_u64
// shifts.
constexpr std::uint64_t kMaxU64 = 18446744073709551615u;

// The message of the runtime_error that `convert` throws, or nothing.
template <typename Convert>
std::optional<std::string> failure_of(Convert convert) {
  // Only runtime_error and its subclasses are caught, so any other exception ends the test. A call
  // that does not throw yields nullopt, which then fails the comparison against an expected
  // message.
  try {
    convert();
  } catch (const std::runtime_error& failure) {
    return std::string(failure.what());
  }
  return std::nullopt;
}

struct U64Case {
  const char* text;
  std::optional<std::uint64_t> value;  // nothing: refused
  const char* reason;
};

TEST(ParseU64, KeepsTheCLibraryConversionRules) {
  // A row with a value must parse to exactly that value. A row without one must throw the single
  // message "invalid uint64 argument". So texts above the range saturate rather than fail, while a
  // trailing character of any kind, or a text with no digits, is refused.
  const U64Case cases[] = {
      {"0", 0, "zero"},
      {"18446744073709551615", kMaxU64, "largest value"},
      {"18446744073709551616", kMaxU64, "one above saturates, errno ignored"},
      {"99999999999999999999999", kMaxU64, "far above saturates"},
      {"-1", kMaxU64, "minus sign negates modulo 2^64"},
      {"-18446744073709551615", 1, "negation of the largest value"},
      {"-18446744073709551616", kMaxU64, "negative beyond range saturates, not negated"},
      {" 7", 7, "leading blank skipped"},
      {"\t\n+7", 7, "leading white space and plus sign"},
      {"007", 7, "leading zeros are decimal, not octal"},
      {"0x10", std::nullopt, "hexadecimal stops after the 0"},
      {"12a", std::nullopt, "trailing letter"},
      {"7 ", std::nullopt, "trailing blank"},
      {"", std::nullopt, "empty text"},
      {" ", std::nullopt, "white space only"},
      {"+", std::nullopt, "sign without digits"},
      {"-", std::nullopt, "minus without digits"},
      {"5*2", std::nullopt, "an operator after the digits"},
  };
  for (const U64Case& c : cases) {
    // Ties every failed expectation to the text and reason of its row, so the loop still names the
    // case that broke.
    SCOPED_TRACE(std::string("text \"") + c.text + "\": " + c.reason);
    if (c.value) {
      EXPECT_EQ(parse_u64(c.text), *c.value);
    } else {
      // The lambda throws away the parsed value; only the message of the refusal is compared.
      EXPECT_EQ(failure_of([&] { parse_u64(c.text); }), "invalid uint64 argument");
    }
  }
}

// A value that favours 0, 1, all-ones and numbers next to powers of ten.
std::uint64_t hard_u64(test::SeededRng& rng) {
  static const std::uint64_t kPowersOfTen[] = {1u, 10u, 1000000000u, 10000000000000000000u};
  // Picks one family of awkward values. Any draw outside 0..3 falls to a raw 64-bit value.
  switch (rng.uniform(0, 4)) {
    case 0:
      // The smallest magnitudes, where "-0" and "-1" are the interesting signed texts.
      return rng.uniform(0, 2);
    case 1:
      // Values at the top of the range, one step short of saturation.
      return kMaxU64 - rng.uniform(0, 2);
    case 2:
      // Lands next to a power of ten p (p - 1 when the second draw is 0), e.g. 9 or 10 for p = 10.
      // Near 10^19 the text changes from 19 to 20 digits.
      return kPowersOfTen[rng.uniform(0, 3)] + rng.uniform(0, 2) - 1;
    case 3:
      // Shifting all-ones right by s leaves 2^(64-s) - 1, a run of one bits, e.g. s = 60 gives 15.
      return kMaxU64 >> rng.uniform(0, 63);
    default:
      return rng.next();
  }
}

TEST(ParseU64, AgreesWithExactArithmeticOnSignedAndOversizedTexts) {
  // A fixed seed makes all 2000 texts the same on every run, so a failing text can be reproduced
  // from its trace.
  test::SeededRng rng(0x7a51c0de);
  const cpp_int two_64 = cpp_int(1) << 64;
  for (int i = 0; i < 2000; ++i) {
    const std::uint64_t magnitude = hard_u64(rng);
    // Each nonzero multiple of 2^64 pushes the text past the largest value while keeping the same
    // low 64 bits, so saturation cannot be confused with wrapping.
    const std::uint64_t extra = rng.uniform(0, 3);  // beyond 2^64 - 1 when nonzero
    const cpp_int exact = cpp_int(magnitude) + cpp_int(extra) * two_64;
    const bool negative = rng.uniform(0, 1) == 1;
    const std::string text = (negative ? "-" : "") + exact.str();
    SCOPED_TRACE(text);
    // Out of range gives the largest value, whatever the sign; in range a
    // minus sign negates modulo 2^64.
    const cpp_int expected = exact >= two_64 ? two_64 - 1
                             : negative      ? (two_64 - exact) % two_64
                                             : exact;
    // The comparison is done in cpp_int, so no wrap can hide in the expectation. The "% two_64"
    // matters for magnitude 0: "-0" must give 0, not 2^64. "-1" gives 2^64 - 1, and extra = 1 with
    // either sign gives 2^64 - 1.
    EXPECT_EQ(cpp_int(parse_u64(text.c_str())), expected);
  }
}

struct BoundedCase {
  const char* text;
  int lo;
  int hi;
  std::optional<int> value;  // nothing: the range message
  const char* reason;
};

TEST(ParseBoundedInt, AcceptsWholeDecimalTextsWithinTheBounds) {
  // Every refused row must give the one range message built from lo and hi. The two wrap rows hold
  // 2^32 + 1 and -(2^32 - 1), whose low 32 bits are 1, inside [1, 4096]. They are refused only if
  // the value is checked at full width.
  const BoundedCase cases[] = {
      {"100", 1, 100, 100, "upper bound itself"},
      {"1", 1, 100, 1, "lower bound itself"},
      {"101", 1, 100, std::nullopt, "one above"},
      {"0", 1, 100, std::nullopt, "one below"},
      {"+5", 1, 100, 5, "plus sign"},
      {" 7", 1, 100, 7, "leading blank"},
      {"-3", -5, 5, -3, "negative inside negative bounds"},
      {"5 ", 1, 100, std::nullopt, "trailing blank"},
      {"0x10", 1, 100, std::nullopt, "hexadecimal prefix"},
      {"010", 1, 100, 10, "leading zero is decimal"},
      {" ", 1, 100, std::nullopt, "blank only: no digits"},
      {"-", 1, 100, std::nullopt, "sign only"},
      {"4294967297", 1, 4096, std::nullopt, "wraps to 1 in 32 bits; must not pass"},
      {"-4294967295", 1, 4096, std::nullopt, "wraps to 1 in 32 bits; must not pass"},
      {"99999999999999999999", 1, 8760, std::nullopt, "saturates, then fails the range"},
      {"4096", 1, 4096, 4096, "largest block cap"},
  };
  for (const BoundedCase& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\": " + c.reason);
    if (c.value) {
      // The option name only shapes the message; it does not change how the text is parsed.
      EXPECT_EQ(parse_bounded_int(c.text, "--duty-percent", c.lo, c.hi), *c.value);
    } else {
      EXPECT_EQ(failure_of([&] { parse_bounded_int(c.text, "--duty-percent", c.lo, c.hi); }),
                "--duty-percent must be an integer in [" + std::to_string(c.lo) + ", " +
                    std::to_string(c.hi) + "]");
    }
  }
}

TEST(ParseBoundedInt, EmptyTextRequiresAValue) {
  // Empty text gets its own "requires a value" message, whereas a blank-only text gets the range
  // message.
  EXPECT_EQ(failure_of([] { parse_bounded_int("", "--force-window-bits", 1, 8); }),
            "--force-window-bits requires a value");
}

TEST(ParseBoundedInt, TextWithAnEmbeddedNulIsNotWhole) {
  // The explicit length 3 keeps the NUL and the 9 inside the std::string. The range message is
  // expected, so stopping at the NUL and accepting 5 is not allowed.
  const std::string text(
      "5\0"
      "9",
      3);
  EXPECT_EQ(failure_of([&] { parse_bounded_int(text, "X", 1, 100); }),
            "X must be an integer in [1, 100]");
}

struct OptionCase {
  const char* text;
  std::optional<std::uint64_t> value;
  const char* message;  // suffix after the option name when refused
  const char* reason;
};

TEST(ParseU64Option, RefusesSignsOverflowAndTrailingText) {
  // Both messages are suffixes appended to the option name in the comparison below.
  const char* const kNegative = " must be a non-negative integer";
  const char* const kTooBig = " must be a non-negative 64-bit integer";
  // A minus sign after any leading white space, and an empty text, give the non-negative message.
  // Overflow, trailing text and texts without digits give the 64-bit message. " -5" must not slip
  // through as 2^64 - 5 the way parse_u64 would read it.
  const OptionCase cases[] = {
      {"0", 0, nullptr, "zero is a valid interval"},
      {"100000", 100000, nullptr, "plain value"},
      {"18446744073709551615", kMaxU64, nullptr, "largest value"},
      {"+5", 5, nullptr, "plus sign is no minus"},
      {" 5", 5, nullptr, "leading blank"},
      {"-5", std::nullopt, kNegative, "minus sign"},
      {"-0", std::nullopt, kNegative, "minus zero is still a sign"},
      {" -5", std::nullopt, kNegative, "minus after a blank would wrap around"},
      {"\t\n-5", std::nullopt, kNegative, "minus after other white space"},
      {"", std::nullopt, kNegative, "empty text"},
      {"18446744073709551616", std::nullopt, kTooBig, "one above the largest"},
      {"99999999999999999999", std::nullopt, kTooBig, "twenty nines"},
      {"12a", std::nullopt, kTooBig, "trailing letter"},
      {"5 ", std::nullopt, kTooBig, "trailing blank"},
      {" ", std::nullopt, kTooBig, "white space only: no digits"},
      {"+", std::nullopt, kTooBig, "sign without digits"},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\": " + c.reason);
    if (c.value) {
      EXPECT_EQ(parse_u64_option(c.text, "--checkpoint-every-bits"), *c.value);
    } else {
      EXPECT_EQ(failure_of([&] { parse_u64_option(c.text, "--checkpoint-every-bits"); }),
                std::string("--checkpoint-every-bits") + c.message);
    }
  }
}

TEST(ParseU64Option, ErrnoLeftByAnEarlierCallDoesNotFailAGoodValue) {
  // A stale ERANGE is left in errno before the call. A good value must still be accepted, so
  // success cannot be judged from errno as it was found.
  errno = ERANGE;
  EXPECT_EQ(parse_u64_option("42", "--checkpoint-every-bits"), 42u);
}

TEST(ReadEnvInt, UsesTheFallbackOnlyWhenUnsetOrEmpty) {
  test::ScopedSettings settings;
  // No setenv has run yet in this test, and the expected result is the fallback 100.
  EXPECT_EQ(read_env_int("TAVIK_DUTY_PERCENT", 100, 1, 100), 100);
  // The overwrite argument 1 replaces any earlier value. An empty value must still give the
  // fallback rather than a refusal.
  setenv("TAVIK_DUTY_PERCENT", "", 1);
  EXPECT_EQ(read_env_int("TAVIK_DUTY_PERCENT", 100, 1, 100), 100);
  setenv("TAVIK_DUTY_PERCENT", "35", 1);
  EXPECT_EQ(read_env_int("TAVIK_DUTY_PERCENT", 100, 1, 100), 35);
  // A blank is a value, not an empty text: it is parsed and refused.
  setenv("TAVIK_DUTY_PERCENT", " ", 1);
  EXPECT_EQ(failure_of([] { read_env_int("TAVIK_DUTY_PERCENT", 100, 1, 100); }),
            "TAVIK_DUTY_PERCENT must be an integer in [1, 100]");
}

}  // namespace
}  // namespace tavik
