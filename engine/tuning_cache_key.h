// The tuning-cache key of a test: the build, the device, its driver and
// runtime, and the shape of the test, as one line of text. The cache only
// hashes and compares it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tavik {

struct TuningDeviceFacts {
  std::array<unsigned char, 16> uuid{};
  int major = 0;
  int minor = 0;
  int sm_count = 0;
  int driver_version = 0;
  int runtime_version = 0;
};

struct TuningShape {
  int ntt_length = 0;
  uint64_t radix = 0;
  int active_limbs = 0;
  int low = 0;
  int high = 0;
  int window_bits = 0;
  uint64_t total_bits = 0;  // at least 1
  uint64_t planned_multiplies = 0;
  bool cuda_graphs = true;
  uint64_t b = 0;
  uint64_t n = 0;
  int c = 0;
};

// (planned_multiplies * 1000 + total_bits / 2) div total_bits.
uint64_t mul_ratio_permille(uint64_t planned_multiplies, uint64_t total_bits);

// "schema=1|build=<stamp>|uuid=<32 hex digits>|cc=<major>.<minor>|sm=...",
// then driver, runtime, the shape fields, carry_segment=8 and
// global_radix16=1. k and the witness are not part of it.
std::string tuning_cache_key_text(const std::string& build_stamp, const TuningDeviceFacts& device,
                                  const TuningShape& shape);

}  // namespace tavik
