#pragma once

#include <cstdint>
#include <string>

namespace tavik {

// Decimal integer in [lo, hi] (strtol rules: leading white space and a sign
// allowed, the whole text must convert). Messages begin with `name`.
int parse_bounded_int(const std::string& text, const char* name, int lo, int hi);

// `fallback` when the variable `name` is unset or empty, else
// parse_bounded_int of its value.
int read_env_int(const char* name, int fallback, int lo, int hi);

// Non-negative decimal option value that fits 64 bits. Messages begin with
// `name`.
std::uint64_t parse_u64_option(const std::string& text, const char* name);

// Whole text through strtoull in base 10; a sign and leading white space are
// the C library's to interpret, out-of-range values saturate. Throws
// "invalid uint64 argument" when no digit converts or characters follow.
std::uint64_t parse_u64(const char* text);

}  // namespace tavik
