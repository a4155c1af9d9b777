/*
 * Strips all white space and takes the +1 or -1 tail. It then splits the rest at its single caret,
 * and at most one star, into multiplier, base and exponent, each parsed as decimal.
 */
#include "app/expression_parser.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "app/number_parsers.h"

namespace tavik {

namespace {

[[noreturn]] void fail_shape() {
  throw std::runtime_error("expression must have the form k*b^n+/-1");
}

}  // namespace

ParsedExpression parse_tavik_expression(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](unsigned char ch) { return std::isspace(ch) != 0; }),
             text.end());
  // The shortest shape, "b^n+1", has five characters.
  if (text.size() < 5) throw std::runtime_error("invalid TAVIK expression");

  ParsedExpression parsed{};
  // "3 * 10^2 + 1" becomes "3*10^2+1", giving c = 1, and "3*10^2" then splits into k 3, b 10, n 2.
  // "2^5-1" takes k from the implied "1".
  const std::string end = text.substr(text.size() - 2);
  if (end == "+1") {
    parsed.c = 1;
  } else if (end == "-1") {
    parsed.c = -1;
  } else {
    throw std::runtime_error("expression must end in +1 or -1");
  }
  text.resize(text.size() - 2);

  const std::size_t caret = text.find('^');
  if (caret == std::string::npos || text.find('^', caret + 1) != std::string::npos) fail_shape();
  const std::string left = text.substr(0, caret);
  const std::string exponent = text.substr(caret + 1);
  const std::size_t star = left.find('*');
  const std::string multiplier = star == std::string::npos ? "1" : left.substr(0, star);
  const std::string base = star == std::string::npos ? left : left.substr(star + 1);
  // "2*3*5^2+1" leaves the base "3*5", and "^2+1" leaves an empty base; both give the shape error.
  if (multiplier.empty() || base.empty() || exponent.empty() ||
      base.find('*') != std::string::npos) {
    fail_shape();
  }
  // A "*" in the exponent is left for parse_u64 to refuse.
  parsed.k = parse_u64(multiplier.c_str());
  parsed.b = parse_u64(base.c_str());
  parsed.n = parse_u64(exponent.c_str());
  return parsed;
}

}  // namespace tavik
