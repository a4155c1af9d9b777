/*
 * Ends a test. report_check_result reads the folded residue back to the host and notes whether the
 * raw value is already one. It then canonicalises the residue against the modulus digits, takes
 * the verdict and checksum from the canonical digits, and optionally repeats the exponentiation
 * with cpp_int. Finally it prints a single result line. The exponentiation end time is taken
 * before the CPU verification, so exponentiation_seconds excludes it while total_seconds includes
 * it.
 */
#include "engine/check_result.h"

#include <iomanip>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "app/cuda_check.h"
#include "app/gpu_throttle_config.h"
#include "checkpoint/residue_checksum.h"
#include "engine/elapsed_seconds.h"
#include "engine/host_operands.h"
#include "engine/host_residue.h"

namespace tavik {

namespace {

using boost::multiprecision::cpp_int;
using Clock = std::chrono::steady_clock;

// witness^E mod N with the big-integer library; the whole canonical residue
// must agree, not only the verdict. Returns the seconds it took.
double verify_with_cpp_int(const CheckArguments& arguments, const CheckCandidate& candidate,
                           const std::vector<int64_t>& canonical, uint64_t radix) {
  // Flushed so that the line appears before the powm, which can run for a long time.
  std::cout << "cpp-int-verification: started, exponent_bits="
            << candidate.exponent_bits.total_bits() << " (this CPU verification may be slow)\n"
            << std::flush;
  const Clock::time_point start = Clock::now();
  const cpp_int expected = boost::multiprecision::powm(cpp_int(arguments.witness),
                                                       candidate.exponent, candidate.n_value);
  const double seconds = elapsed_seconds(start, Clock::now());
  const int count = static_cast<int>(canonical.size());
  // The whole value is compared, so a residue differing from powm in any digit throws even when
  // both would be read as PRP.
  if (radix_digits_value(canonical.data(), count, radix) != expected) {
    throw std::runtime_error("complete check disagrees with cpp_int powm");
  }
  std::cout << "cpp-int-verification: PASS, elapsed_s=" << std::fixed << std::setprecision(3)
            << seconds << "\n";
  return seconds;
}

}  // namespace

void report_check_result(EngineRun& run, const CheckArguments& arguments,
                         const CheckCandidate& candidate, const WalkOutcome& walk,
                         Clock::time_point entry) {
  const RepresentationPlan& plan = run.plan;
  // A failed launch after the walk's last synchronisation.
  cuda_check(cudaGetLastError(), "check copy final residue");
  // A blocking copy of active_limbs + 1 digits from the folded buffer.
  std::vector<int64_t> residue = run.read_folded_digits("check copy final residue");
  // Read before canonicalisation, so it shows whether the device result was one without any host
  // subtraction.
  const bool raw_one = digits_are_one(residue);
  // The subtraction count is only reported; the verdict below uses the digits it leaves behind.
  const int subtractions = canonicalize_host_residue(residue, plan.modulus_digits, plan.radix);
  const bool prp = digits_are_one(residue);
  const auto [checksum0, checksum1] = residue_checksum(residue.data(), residue.size(), plan.radix);
  // Stops the exponentiation clock before the optional verification.
  const Clock::time_point exponentiation_end = Clock::now();

  const bool verify = cpp_int_verification_enabled();
  // Without verification the seconds stay 0.0, and the line prints not-requested instead of them.
  const double verification_seconds =
      verify ? verify_with_cpp_int(arguments, candidate, residue, plan.radix) : 0.0;
  const Clock::time_point end = Clock::now();

  // A c of 1 prints +1 and any other value prints -1.
  std::cout << "tavik-check: N=" << arguments.k << "*" << arguments.b << "^" << arguments.n
            << (arguments.c == 1 ? "+1" : "-1") << ", witness=" << arguments.witness
            << ", exponent_bits=" << candidate.exponent_bits.total_bits()
            << ", squares=" << walk.end.processed_bits
            << ", cached_multiplies=" << walk.end.multiplies << ", window_bits=" << run.window_bits
            << std::fixed << std::setprecision(3)
            << ", exponentiation_seconds=" << elapsed_seconds(walk.walk_start, exponentiation_end)
            << ", total_seconds=" << elapsed_seconds(entry, end)
            << ", host_canonical_subtractions=" << subtractions
            << ", raw_one=" << (raw_one ? "yes" : "no") << ", checksum=" << checksum0 << ":"
            << checksum1 << ", verification=";
  if (verify) {
    std::cout << "cpp_int-PASS, verification_seconds=" << verification_seconds;
  } else {
    std::cout << "not-requested";
  }
  // PRP exactly when the canonical residue equals one.
  std::cout << ", result=" << (prp ? "PRP" : "COMPOSITE") << "\n";
}

}  // namespace tavik
