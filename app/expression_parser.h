#pragma once

#include <cstdint>
#include <string>

namespace tavik {

// N = k * b^n + c, c = +1 or -1.
struct ParsedExpression {
  std::uint64_t k;
  std::uint64_t b;
  std::uint64_t n;
  int c;
};

// Parses "[k*]b^n+1" or "[k*]b^n-1", white space anywhere. Only the shape is
// checked; the values are the engine's to judge.
ParsedExpression parse_tavik_expression(std::string text);

}  // namespace tavik
