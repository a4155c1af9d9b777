#pragma once

#include <cstdint>
#include <string>

namespace tavik {

// FNV-1a over the bytes of `text` with the FNV-1a 64-bit prime and the start
// value 0x14650FB0739D0383.
std::uint64_t tuning_cache_hash(const std::string& text);

// tuning_cache_hash as exactly 16 lower-case hexadecimal digits.
std::string tuning_cache_hash_text(const std::string& text);

}  // namespace tavik
