// The benchmark's stage checks: the product digits and the division of the
// high part, against big-integer arithmetic on the benchmark operands. Each
// check starts with a synchronous copy, so it sees the finished work.
#include <stdexcept>
#include <vector>

#include "app/cuda_check.h"
#include "engine/engine_run.h"

namespace tavik {

namespace {

using boost::multiprecision::cpp_int;

// A blocking copy of count elements into a new host vector; a failed copy goes to cuda_check with
// label.
template <typename T>
std::vector<T> download(const T* device, size_t count, const char* label) {
  std::vector<T> host(count);
  cuda_check(cudaMemcpy(host.data(), device, count * sizeof(T), cudaMemcpyDeviceToHost), label);
  return host;
}

}  // namespace

// Carries the 2a-1 raw coefficients into 2a radix digits through a 128-bit accumulator; the last
// digit receives only leftover carry. With radix 10 and coefficients {25, 7, 13} the digits are
// {5, 9, 3, 1}, which is 1395. A carry still at least radix afterwards means the product does not
// fit in 2a digits.
void EngineRun::check_product_stage(const uint32_t* m0) {
  const int a = plan.active_limbs;
  const uint64_t radix = plan.radix;
  const std::vector<uint64_t> coefficients =
      download(buffers.coeff, 2 * a - 1, "full debug copy raw CRT coefficients");
  std::vector<uint64_t> expected(2 * a);
  unsigned __int128 carry = 0;
  for (int i = 0; i < 2 * a; ++i) {
    if (i < 2 * a - 1) carry += coefficients[i];
    expected[i] = static_cast<uint64_t>(carry % radix);
    carry /= radix;
  }
  if (carry >= radix) throw std::runtime_error("debug raw CRT carry overflow");

  // Kept in a member because check_division_stage reads it, so the product check must run first.
  debug_product_digits_ = download(buffers.product_digits, 2 * a, "full debug copy product digits");
  const cpp_int x = radix_digits_value(bench_a.data(), a, radix);
  const cpp_int y = radix_digits_value(bench_b.data(), a, radix);
  // A null m0 checks a squaring of bench_a; otherwise it checks bench_a times bench_b.
  const cpp_int product = m0 == nullptr ? cpp_int(x * x) : cpp_int(x * y);
  // The two comparisons separate a wrong NTT/CRT result from a wrong carry pass over correct
  // coefficients.
  if (radix_digits_value(expected.data(), 2 * a, radix) != product) {
    throw std::runtime_error("debug stage mismatch: NTT/CRT");
  }
  if (radix_digits_value(debug_product_digits_.data(), 2 * a, radix) != product) {
    throw std::runtime_error("debug stage mismatch: unsigned carry");
  }
}

// Checks F * quotient + remainder against the product digits from index low to 2a. It relies on
// the digits that the preceding check_product_stage stored.
void EngineRun::check_division_stage() {
  const std::vector<uint64_t> quotient =
      download(buffers.quotient, plan.high, "full debug copy quotient");
  const std::vector<uint64_t> remainder =
      download(buffers.remainder, 1, "full debug copy remainder");
  const cpp_int high_part = radix_digits_value(debug_product_digits_.data() + plan.low,
                                               2 * plan.active_limbs - plan.low, plan.radix);
  if (cpp_int(plan.fold_divisor) * radix_digits_value(quotient.data(), plan.high, plan.radix) +
          remainder[0] !=
      high_part) {
    throw std::runtime_error("debug stage mismatch: fixed-divisor scan");
  }
}

}  // namespace tavik
