/*
 * Computes FNV-1a over a string's bytes from a fixed start value, and spells the result as 16
 * lower-case hex digits.
 */
#include "tuning_cache/tuning_cache_hash.h"

namespace tavik {

namespace {

constexpr std::uint64_t kHashStart = 0x14650FB0739D0383u;
constexpr std::uint64_t kFnvPrime = 0x100000001B3u;

}  // namespace

std::uint64_t tuning_cache_hash(const std::string& text) {
  std::uint64_t hash = kHashStart;
  for (const char byte : text) {
    // The unsigned cast mixes byte 0xff in as 255, not as a sign-extended value.
    hash ^= static_cast<unsigned char>(byte);
    hash *= kFnvPrime;
  }
  return hash;
}

std::string tuning_cache_hash_text(const std::string& text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::uint64_t hash = tuning_cache_hash(text);
  std::string digits(16, '0');
  // Filling from the right keeps leading zeros, as in "0000eaa8cd0c5ee0".
  for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit, hash >>= 4) {
    *digit = kDigits[hash & 0xF];
  }
  return digits;
}

}  // namespace tavik
