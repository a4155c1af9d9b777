/*
 * Self-test of the exact carry machinery. Random map pairs first check that each composition
 * operator matches applying the two maps in turn. Then two device runs on 768 radix-10000 digits
 * push one long carry, and then one long borrow, across most of the 96 segments. Each result is
 * compared with a host floor-division carry. Both device checks share one RegressionBuffers whose
 * destructor frees everything, and each sizes its scan storage with a null-temp query before
 * allocating it.
 */
#include "reduce/exact_carry_regression.h"

#include <cuda_runtime_api.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/cuda_check.h"
#include "ntt/ntt_primes.h"
#include "reduce/carry_maps.h"
#include "reduce/carry_scans.h"
#include "reduce/crt_carry_kernels.h"
#include "reduce/fold_kernels.h"

namespace tavik {

namespace {

// 768 digits are 96 segments of kCarrySegment = 8 digits, so the whole run fits in one block of 96
// threads.
constexpr int kDigits = 768;
constexpr int kSegments = 96;  // of 8 digits, one thread each
constexpr ReduceGrid kOneBlock{1, kSegments};
constexpr uint64_t kRadix = 10000;
constexpr uint64_t kRadixReciprocal = 1844674407370955;  // floor((2^64 - 1) / 10000)
constexpr int kLookahead = 5;
// Random map pairs drawn for each composition rule.
constexpr int kTrials = 10000;

// xorshift64 seeded with "TAVIKCAN"; the state runs on across trials.
class RegressionRandom {
 public:
  // Each step is a shift-xor; a nonzero state never becomes zero, so the sequence never sticks.
  uint64_t next() {
    state_ ^= state_ << 7;
    state_ ^= state_ >> 9;
    state_ ^= state_ << 8;
    return state_;
  }

 private:
  uint64_t state_ = 0x544156494b43414eull;
};

// draw % 21 is 0..20, so the result lies in -10..10; for example, a draw of 25 gives 4 - 10 = -6.
int64_t small_signed(uint64_t draw) { return static_cast<int64_t>(draw % 21) - 10; }

// Ordering the two thresholds keeps threshold_low <= threshold_high, as SignedCarryMap requires.
SignedCarryMap signed_map(uint64_t base, uint64_t threshold_a, uint64_t threshold_b) {
  const int64_t a = small_signed(threshold_a);
  const int64_t b = small_signed(threshold_b);
  return {small_signed(base), std::min(a, b), std::max(a, b)};
}

void check_composition_rules() {
  RegressionRandom random;
  for (int trial = 0; trial < kTrials; ++trial) {
    uint64_t x[10];
    for (uint64_t& draw : x) draw = random.next();
    // Carries fall in 0..99 and thresholds in 1..101, so each threshold keeps the required minimum
    // of 1.
    const UnsignedCarryMap first_u{x[0] % 100, x[1] % 101 + 1};
    const UnsignedCarryMap second_u{x[2] % 100, x[3] % 101 + 1};
    const UnsignedCarryMap joined_u = UnsignedCarryCompose{}(first_u, second_u);
    // Incoming carries below, inside and near the top of the threshold range.
    for (uint64_t cin : {1ull, 50ull, 100ull}) {
      if (unsigned_carry_out(joined_u, cin) !=
          unsigned_carry_out(second_u, unsigned_carry_out(first_u, cin))) {
        throw std::runtime_error("unsigned carry-map composition regression failed");
      }
    }
    const SignedCarryMap first_s = signed_map(x[8], x[4], x[5]);
    const SignedCarryMap second_s = signed_map(x[9], x[6], x[7]);
    const SignedCarryMap joined_s = SignedCarryCompose{}(first_s, second_s);
    // -5, 0 and 5 fall inside the -10..10 threshold range, and 20 lies above every threshold.
    for (int64_t cin : {-5ll, 0ll, 5ll, 20ll}) {
      if (signed_carry_out(joined_s, cin) !=
          signed_carry_out(second_s, signed_carry_out(first_s, cin))) {
        throw std::runtime_error("signed carry-map composition regression failed");
      }
    }
  }
}

// The 13 device buffers; all start null and are all freed (null ones
// included, statuses ignored) however the check ends.
struct RegressionBuffers {
  uint32_t* r0 = nullptr;
  uint32_t* r1 = nullptr;
  // Output digits of both device checks: allocated by the unsigned check and reused by the signed
  // one as `folded`.
  int64_t* digits = nullptr;
  UnsignedCarryMap* unsigned_maps = nullptr;
  UnsignedCarryMap* unsigned_prefix = nullptr;
  void* unsigned_scan = nullptr;
  int64_t* product = nullptr;
  int64_t* modulus = nullptr;
  uint64_t* quotient = nullptr;
  uint64_t* remainder = nullptr;
  SignedCarryMap* signed_maps = nullptr;
  SignedCarryMap* signed_prefix = nullptr;
  void* signed_scan = nullptr;

  RegressionBuffers() = default;
  // Copying is disabled so that each pointer is freed by exactly one destructor.
  RegressionBuffers(const RegressionBuffers&) = delete;
  RegressionBuffers& operator=(const RegressionBuffers&) = delete;
  ~RegressionBuffers() {
    free_all(r0, r1, digits, unsigned_maps, unsigned_prefix, unsigned_scan, product, modulus,
             quotient, remainder, signed_maps, signed_prefix, signed_scan);
  }

 private:
  template <typename... T>
  static void free_all(T*... pointers) {
    (ignore_release_status(cudaFree(pointers)), ...);
  }
};

template <typename T>
void allocate(T** pointer, std::size_t count, const char* label) {
  cuda_check(cudaMalloc(reinterpret_cast<void**>(pointer), count * sizeof(T)), label);
}

template <typename T>
void upload(T* device, const std::vector<T>& host, const char* label) {
  // Copies host.size() elements, so the device buffer must hold at least that many.
  cuda_check(cudaMemcpy(device, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice),
             label);
}

// Always reads exactly kDigits digits.
std::vector<int64_t> download_digits(const int64_t* device, const char* label) {
  std::vector<int64_t> host(kDigits);
  cuda_check(cudaMemcpy(host.data(), device, kDigits * sizeof(int64_t), cudaMemcpyDeviceToHost),
             label);
  return host;
}

// Floor-division carry of `values` on the host; true when `digits` match and
// no carry is left over.
bool matches_host_carry(const std::vector<int64_t>& values, const std::vector<int64_t>& digits) {
  const int64_t radix = static_cast<int64_t>(kRadix);
  int64_t carry = 0;
  for (int i = 0; i < kDigits; ++i) {
    const int64_t s = values[i] + carry;
    int64_t digit = s % radix;
    carry = s / radix;
    // C++ division truncates toward zero, so s = -1 gives digit -1 and carry 0; the fix turns this
    // into digit 9999 and carry -1.
    if (digit < 0) {
      digit += radix;
      carry -= 1;
    }
    if (digit != digits[i]) return false;
  }
  // A leftover carry means the value does not fit in kDigits digits.
  return carry == 0;
}

// 10000, then 599 digits 9999, then zeros: one carry crosses 74 segments of
// all-9999 digits through their thresholds.
void check_unsigned_segment_carry(RegressionBuffers& b) {
  std::vector<int64_t> values(kDigits, 0);
  values[0] = 10000;
  // On the host, digit 0 becomes 0 and carries 1, each 9999 also becomes 0 and passes the 1 on,
  // and digit 600 ends as 1.
  std::fill(values.begin() + 1, values.begin() + 600, 9999);
  std::vector<uint32_t> r0(kDigits);
  std::vector<uint32_t> r1(kDigits);
  // The CRT prepare kernel rebuilds each value from these two residues.
  for (int i = 0; i < kDigits; ++i) {
    r0[i] = static_cast<uint32_t>(values[i] % ntt_prime0);
    r1[i] = static_cast<uint32_t>(values[i] % ntt_prime1);
  }

  allocate(&b.r0, kDigits, "carry regression malloc r0");
  allocate(&b.r1, kDigits, "carry regression malloc r1");
  allocate(&b.digits, kDigits, "carry regression malloc digits");
  allocate(&b.unsigned_maps, kSegments, "carry regression malloc unsigned maps");
  allocate(&b.unsigned_prefix, kSegments, "carry regression malloc unsigned prefix");
  // With a null temp the call only sets scan_bytes.
  std::size_t scan_bytes = 0;
  cuda_check(scan_unsigned_carry_maps(nullptr, scan_bytes, b.unsigned_maps, b.unsigned_prefix,
                                      kSegments, cudaStreamPerThread),
             "carry regression query unsigned scan");
  cuda_check(cudaMalloc(&b.unsigned_scan, scan_bytes), "carry regression malloc unsigned scan");
  upload(b.r0, r0, "carry regression copy r0");
  upload(b.r1, r1, "carry regression copy r1");

  // n_in equals n_out, so no coefficient is treated as 0.
  launch_crt2_unsigned_segment_prepare(b.r0, b.r1, b.digits, b.unsigned_maps, kDigits, kDigits,
                                       kRadix, kRadixReciprocal, kLookahead, kOneBlock,
                                       cudaStreamPerThread);
  // The inclusive prefix for a segment joins its own map and every map before it, and apply reads
  // the carry into that segment from it.
  cuda_check(scan_unsigned_carry_maps(b.unsigned_scan, scan_bytes, b.unsigned_maps,
                                      b.unsigned_prefix, kSegments, cudaStreamPerThread),
             "carry regression unsigned scan");
  launch_unsigned_segment_apply(b.digits, b.unsigned_prefix, kDigits, kRadix, kRadixReciprocal,
                                kOneBlock, cudaStreamPerThread);

  if (!matches_host_carry(values,
                          download_digits(b.digits, "carry regression copy unsigned result"))) {
    throw std::runtime_error("exact unsigned carry propagation regression failed");
  }
}

// Product -1 at digit 0 and +1 at digit 600 folded with c = -1 and nothing
// above low: one borrow crosses 74 all-zero segments.
void check_signed_segment_carry(RegressionBuffers& b) {
  // The value is R^600 - 1, so the host carry gives 9999 in digits 0..599 and 0 from digit 600 up.
  std::vector<int64_t> product(kDigits, 0);
  product[0] = -1;
  product[600] = 1;
  // Zero modulus, quotient and remainder, with low at kDigits, leave X equal to the product.
  const std::vector<int64_t> modulus(kDigits, 0);
  const std::vector<uint64_t> quotient(kDigits, 0);
  const std::vector<uint64_t> remainder(1, 0);

  allocate(&b.product, kDigits, "carry regression malloc product");
  allocate(&b.modulus, kDigits, "carry regression malloc modulus");
  allocate(&b.quotient, kDigits, "carry regression malloc quotient");
  allocate(&b.remainder, 1, "carry regression malloc remainder");
  allocate(&b.signed_maps, kSegments, "carry regression malloc signed maps");
  allocate(&b.signed_prefix, kSegments, "carry regression malloc signed prefix");
  std::size_t scan_bytes = 0;
  cuda_check(scan_signed_carry_maps(nullptr, scan_bytes, b.signed_maps, b.signed_prefix, kSegments,
                                    cudaStreamPerThread),
             "carry regression query signed scan");
  cuda_check(cudaMalloc(&b.signed_scan, scan_bytes), "carry regression malloc signed scan");
  upload(b.product, product, "carry regression copy product");
  upload(b.modulus, modulus, "carry regression copy modulus");
  upload(b.quotient, quotient, "carry regression copy quotient");
  upload(b.remainder, remainder, "carry regression copy remainder");

  // The arguments are low = high = active_limbs = n_out = kDigits and c = -1. The output goes into
  // b.digits, which was allocated by the unsigned check.
  launch_folded_signed_segment_prepare(
      b.product, b.quotient, b.remainder, b.modulus, b.digits, b.signed_maps, kDigits, kDigits,
      kDigits, kDigits, -1, kRadix, kRadixReciprocal, kLookahead, kOneBlock, cudaStreamPerThread);
  cuda_check(scan_signed_carry_maps(b.signed_scan, scan_bytes, b.signed_maps, b.signed_prefix,
                                    kSegments, cudaStreamPerThread),
             "carry regression signed scan");
  launch_signed_segment_apply(b.digits, b.signed_prefix, kDigits, kRadix, kRadixReciprocal,
                              kOneBlock, cudaStreamPerThread);

  // X equals the product here, so the product itself is the host reference.
  if (!matches_host_carry(product,
                          download_digits(b.digits, "carry regression copy signed result"))) {
    throw std::runtime_error("exact signed carry propagation regression failed");
  }
}

}  // namespace

void run_exact_carry_regression() {
  check_composition_rules();
  RegressionBuffers buffers;
  check_unsigned_segment_carry(buffers);
  // Must run after the unsigned check, because it writes into b.digits, which only that check
  // allocates.
  check_signed_segment_carry(buffers);
}

}  // namespace tavik
