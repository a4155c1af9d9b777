#include "app/number_parsers.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace tavik {

namespace {

[[noreturn]] void fail(const char* name, const std::string& what) {
  throw std::runtime_error(std::string(name) + what);
}

}  // namespace

int parse_bounded_int(const std::string& text, const char* name, int lo, int hi) {
  if (text.empty()) fail(name, " requires a value");
  const char* begin = text.c_str();
  char* end = nullptr;
  // Out-of-range texts saturate here and then fail the bounds, so errno is
  // not needed.
  const std::int64_t value = std::strtol(begin, &end, 10);
  const bool whole = end != begin && end == begin + text.size();
  if (!whole || value < lo || value > hi) {
    fail(name, " must be an integer in [" + std::to_string(lo) + ", " + std::to_string(hi) + "]");
  }
  return static_cast<int>(value);
}

int read_env_int(const char* name, int fallback, int lo, int hi) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return parse_bounded_int(value, name, lo, hi);
}

std::uint64_t parse_u64_option(const std::string& text, const char* name) {
  // strtoull skips leading white space and then negates after a minus sign,
  // so the sign is looked for where it would start converting.
  std::size_t first = 0;
  while (first < text.size() && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
  if (text.empty() || (first < text.size() && text[first] == '-')) {
    fail(name, " must be a non-negative integer");
  }
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(begin, &end, 10);
  if (errno == ERANGE || end == begin || end != begin + text.size()) {
    fail(name, " must be a non-negative 64-bit integer");
  }
  return value;
}

std::uint64_t parse_u64(const char* text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') throw std::runtime_error("invalid uint64 argument");
  return value;
}

}  // namespace tavik
