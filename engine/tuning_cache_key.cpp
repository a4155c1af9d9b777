/*
 * Turns the device facts, the build stamp and the run's shape into one text key for the tuning
 * cache, so a difference in any field gives a different key.
 */
#include "engine/tuning_cache_key.h"

#include <iomanip>
#include <sstream>

namespace tavik {

uint64_t mul_ratio_permille(uint64_t planned_multiplies, uint64_t total_bits) {
  // Rounds to nearest: 1500 multiplies over 4000 bits gives (1500000 + 2000) / 4000 = 375. It
  // divides by total_bits, so that must be nonzero.
  return (planned_multiplies * 1000 + total_bits / 2) / total_bits;
}

std::string tuning_cache_key_text(const std::string& build_stamp, const TuningDeviceFacts& device,
                                  const TuningShape& shape) {
  std::ostringstream key;
  key << "schema=1|build=" << build_stamp << "|uuid=" << std::hex << std::setfill('0');
  // Writes each UUID byte as two lowercase hex digits, zero-padded.
  for (unsigned char byte : device.uuid) key << std::setw(2) << static_cast<unsigned>(byte);
  // Resets to decimal and space fill so the later numbers print normally.
  key << std::dec << std::setfill(' ');
  key << "|cc=" << device.major << "." << device.minor << "|sm=" << device.sm_count
      << "|driver=" << device.driver_version << "|runtime=" << device.runtime_version
      << "|len=" << shape.ntt_length << "|radix=" << shape.radix << "|active=" << shape.active_limbs
      << "|low=" << shape.low << "|high=" << shape.high << "|window=" << shape.window_bits
      << "|total_bits=" << shape.total_bits
      << "|mul_ratio_permille=" << mul_ratio_permille(shape.planned_multiplies, shape.total_bits)
      << "|cuda_graphs=" << (shape.cuda_graphs ? 1 : 0) << "|b=" << shape.b << "|n=" << shape.n
      << "|c=" << shape.c << "|carry_segment=8|global_radix16=1";
  return key.str();
}

}  // namespace tavik
