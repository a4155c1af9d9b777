/*
 * Runs a table of texts through parse_tavik_expression. A row with a null message must parse to
 * its k, b, n and c, and any other must throw std::runtime_error with exactly that message. The
 * rows pin the order of the checks: blanks are dropped, then a text under five characters is
 * invalid, then the end must be +1 or -1, then the k*b^n shape is tested, and only then are the
 * numbers read. A missing k* part means k = 1.
 */
#include "app/expression_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace tavik {
namespace {

constexpr const char* kInvalid = "invalid TAVIK expression";
constexpr const char* kBadEnd = "expression must end in +1 or -1";
constexpr const char* kBadShape = "expression must have the form k*b^n+/-1";
constexpr const char* kBadNumber = "invalid uint64 argument";

struct ExpressionCase {
  std::string text;
  std::uint64_t k, b, n;
  int c;
  const char* message;  // null: parses to {k, b, n, c}
  const char* reason;
};

TEST(ParseTavikExpression, ShapesAndMessages) {
  // Shape errors concern carets and empty parts. A stray star right of the caret or a second plus
  // leaves text such as 5*2 or 5+ for the number reader, which gives kBadNumber. An oversized k
  // saturates to 2^64 - 1 instead of failing.
  const ExpressionCase cases[] = {
      {"3*2^5+1", 3, 2, 5, 1, nullptr, "full form, +1"},
      {"10^2-1", 1, 10, 2, -1, nullptr, "no multiplier means k = 1"},
      {" 3 * 2 ^ 5 - 1 ", 3, 2, 5, -1, nullptr, "blanks around every character"},
      {"\t3*\n2^\v5\f+\r1", 3, 2, 5, 1, nullptr, "every C white-space character"},
      {"2^3+1", 1, 2, 3, 1, nullptr, "exactly five characters"},
      {"0*2^5+1", 0, 2, 5, 1, nullptr, "k = 0 is the engine's to refuse"},
      {"18446744073709551615*4294967295^18446744073709551615-1", 18446744073709551615u, 4294967295u,
       18446744073709551615u, -1, nullptr, "largest 64-bit values"},
      {"99999999999999999999*2^5+1", 18446744073709551615u, 2, 5, 1, nullptr,
       "oversized k saturates like parse_u64"},
      {"2^+1", 0, 0, 0, 0, kInvalid, "four characters"},
      {"   2^1   ", 0, 0, 0, 0, kInvalid, "short once blanks are gone"},
      {"", 0, 0, 0, 0, kInvalid, "empty text"},
      {"2^+2", 0, 0, 0, 0, kInvalid, "short and wrongly ended: length is tested first"},
      {"3*2^5+11", 0, 0, 0, 0, kBadEnd, "ends in 11"},
      {"3*2^5", 0, 0, 0, 0, kBadEnd, "no end at all"},
      {"3*2^5+2", 0, 0, 0, 0, kBadEnd, "ends in +2"},
      {"3*2^5*1", 0, 0, 0, 0, kBadEnd, "ends in *1"},
      {"3*2^5^2+1", 0, 0, 0, 0, kBadShape, "two carets"},
      {"3*25+1", 0, 0, 0, 0, kBadShape, "no caret"},
      {"*2^5+1", 0, 0, 0, 0, kBadShape, "empty multiplier"},
      {"3*^5+1", 0, 0, 0, 0, kBadShape, "empty base"},
      {"3*2^+1", 0, 0, 0, 0, kBadShape, "empty exponent"},
      {"3**2^5+1", 0, 0, 0, 0, kBadShape, "second star in the base"},
      {"^52+1", 0, 0, 0, 0, kBadShape, "nothing left of the caret"},
      {"3*2^5*2+1", 0, 0, 0, 0, kBadNumber, "a star right of the caret reaches parse_u64"},
      {"x*2^5+1", 0, 0, 0, 0, kBadNumber, "bad multiplier"},
      {"3*y^5+1", 0, 0, 0, 0, kBadNumber, "bad base"},
      {"3*2^z+1", 0, 0, 0, 0, kBadNumber, "bad exponent"},
      {"(3)*2^5+1", 0, 0, 0, 0, kBadNumber, "parentheses are not part of the shape"},
      {"3*2^5++1", 0, 0, 0, 0, kBadNumber, "exponent text 5+"},
  };
  for (const ExpressionCase& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\": " + c.reason);
    if (c.message == nullptr) {
      const ParsedExpression parsed = parse_tavik_expression(c.text);
      EXPECT_EQ(parsed.k, c.k);
      EXPECT_EQ(parsed.b, c.b);
      EXPECT_EQ(parsed.n, c.n);
      EXPECT_EQ(parsed.c, c.c);
    } else {
      try {
        parse_tavik_expression(c.text);
        // Reaching this line means a text that should be refused was accepted.
        ADD_FAILURE() << "accepted";
      } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), c.message);
      }
    }
  }
}

}  // namespace
}  // namespace tavik
