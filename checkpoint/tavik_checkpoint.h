// The checkpoint record, the constants of its file format and its range check.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tavik {

// Everything a Fermat test of N = k*b^n + c needs to go on later. A default
// record has every number 0 and no digits.
struct TavikCheckpoint {
  uint64_t k = 0;
  uint64_t b = 0;
  uint64_t n = 0;
  uint64_t witness = 0;
  int32_t c = 0;
  uint32_t g = 0;  // base-b digits per limb: radix = b^g
  uint32_t ntt_log2 = 0;
  uint32_t window_bits = 0;
  uint64_t radix = 0;
  uint64_t fold_divisor = 0;
  uint64_t total_bits = 0;  // bit length of E = N - 1
  uint64_t processed_bits = 0;
  uint64_t multiplies = 0;
  std::vector<uint32_t> digits;  // radix-R digits, least significant first

  bool operator==(const TavikCheckpoint&) const = default;
};

// "TAVKCK1" and a NUL byte.
inline constexpr std::array<uint8_t, 8> kTavikCheckpointMagic = {'T', 'A', 'V', 'K',
                                                                 'C', 'K', '1', '\0'};
inline constexpr uint32_t kTavikCheckpointVersion = 1;
// Hashed before the file bytes, never stored.
inline constexpr std::string_view kTavikCheckpointDigestTag = "TAVIK checkpoint v1";

// File layout: the header up to the digit count, the digest, then 4 bytes per digit.
inline constexpr std::size_t kCheckpointDigestOffset = 108;
inline constexpr std::size_t kCheckpointHeaderBytes = 140;

// The header fields between c and the digit count, in file order: first the
// 4-byte ones, then the 8-byte ones. Record is TavikCheckpoint, const or not.
template <typename Record>
auto checkpoint_u32_fields(Record& r) {
  return std::array{&r.g, &r.ntt_log2, &r.window_bits};
}
template <typename Record>
auto checkpoint_u64_fields(Record& r) {
  return std::array{&r.k,          &r.b,
                    &r.n,          &r.witness,
                    &r.radix,      &r.fold_divisor,
                    &r.total_bits, &r.processed_bits,
                    &r.multiplies};
}

// Stored form of c: 1 for +1, 0xFFFFFFFF for -1; anything else throws.
uint32_t checkpoint_c_field(int32_t c);
int32_t checkpoint_c_value(uint32_t stored);

// Range checks only, in a fixed order; throws the first failing check's message.
void validate_checkpoint_shape(const TavikCheckpoint& checkpoint);

}  // namespace tavik
