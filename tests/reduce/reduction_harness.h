// Runs the reduction kernels in the engine's order on products computed on
// the host: exact convolution coefficients of x and y enter as residues mod
// both primes; CRT and unsigned carry, division of the high part by F and
// one fold path follow; the stage outputs are read back. Expected values
// come from cpp_int.
#pragma once

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "reduce/carry_maps.h"
#include "tests/cpu_device/device_buffer.h"
#include "tests/support/seeded_rng.h"

namespace tavik::test {

using boost::multiprecision::cpp_int;

enum class DivisionStrategy { kRadixMultiple, kSum, kWeighted, kAffine };
enum class FoldPath { kFull, kCompact };

std::string strategy_name(DivisionStrategy strategy);

// N = F * R^m + c with the plan's derived values.
struct ReductionShape {
  uint64_t radix = 0;
  uint64_t fold_divisor = 0;
  int low = 0;
  int c = 0;
  cpp_int modulus;
  int active_limbs = 0;
  int ntt_length = 0;
  int high = 0;
  int compact_width = 0;
  int lookahead = 0;  // carry_lookahead_digits
  bool compact = false;
  std::vector<int64_t> modulus_digits;  // active_limbs + 1, guard limb 0
};

// Fails the test (and returns a shape with active_limbs 0) when the
// coefficients of a product could exceed the CRT modulus.
ReductionShape make_reduction_shape(uint64_t radix, uint64_t fold_divisor, int low, int c);

// The strategy the engine chooses for (R, F): radix multiple, sum, weighted, affine.
DivisionStrategy selected_strategy(uint64_t radix, uint64_t fold_divisor);
// Whether a strategy's condition holds (the affine strategy always does).
bool strategy_applies(DivisionStrategy strategy, uint64_t radix, uint64_t fold_divisor);

std::vector<int64_t> radix_digits(const cpp_int& value, uint64_t radix, int count);
cpp_int digits_value(const std::vector<int64_t>& digits, uint64_t radix);
cpp_int digits_value(const std::vector<uint64_t>& digits, uint64_t radix);

// Device buffers and the scan state of one division strategy setting (R, F)
// for up to `high` digits.
class DivisionRunner {
 public:
  DivisionRunner(uint64_t radix, uint64_t fold_divisor, int high);
  // Enqueues the strategy on digits low .. low + high - 1 of product_digits.
  void run(const int64_t* product_digits, int low, DivisionStrategy strategy);
  // Fills quotient and remainder with 0xA5 bytes before a run.
  void poison_outputs() const;
  uint64_t* quotient() const { return quotient_.get(); }
  uint64_t* remainder() const { return remainder_.get(); }
  std::vector<uint64_t> download_quotient() const;
  uint64_t download_remainder() const;

 private:
  uint64_t radix_;
  uint32_t fold_;
  uint64_t fold_reciprocal_;
  uint32_t gcd_;
  uint32_t coprime_;
  int high_;
  DeviceBuffer<uint64_t> quotient_;
  DeviceBuffer<uint64_t> remainder_;
  DeviceBuffer<uint64_t> sum_values_;
  DeviceBuffer<uint64_t> sum_prefix_;
  DeviceBuffer<AffineModMap> affine_maps_;
  DeviceBuffer<AffineModMap> affine_prefix_;
  std::unique_ptr<DeviceBuffer<uint32_t>> powers_;
  std::unique_ptr<DeviceBuffer<uint32_t>> inverse_;
  std::unique_ptr<DeviceBuffer<unsigned char>> sum_temp_;
  std::unique_ptr<DeviceBuffer<unsigned char>> affine_temp_;
  size_t sum_temp_bytes_ = 0;
  size_t affine_temp_bytes_ = 0;
};

struct ReductionOutput {
  std::vector<int64_t> product_digits;  // after the unsigned carry, ntt_length digits
  std::vector<uint64_t> quotient;       // high digits
  uint64_t remainder = 0;
  std::vector<int64_t> folded;  // ntt_length entries
  std::vector<uint32_t> residue0;
  std::vector<uint32_t> residue1;
  std::vector<CompactCarryWord> compact_words;  // compact path only
};

struct ExpectedReduction {
  std::vector<int64_t> product_digits;  // ntt_length digits of x * y
  std::vector<uint64_t> quotient;       // high digits of floor(Hp / F)
  uint64_t remainder = 0;
  std::vector<int64_t> folded;  // ntt_length digits of x * y mod N
  std::vector<uint32_t> residue0;
  std::vector<uint32_t> residue1;
};

ExpectedReduction expected_reduction(const ReductionShape& shape, const cpp_int& x,
                                     const cpp_int& y);

class ReductionHarness {
 public:
  explicit ReductionHarness(const ReductionShape& shape);
  ReductionOutput reduce(const cpp_int& x, const cpp_int& y, DivisionStrategy strategy,
                         FoldPath path);
  // The same sequence captured into a CUDA Graph and launched once; only
  // folded and the residue pair are read back.
  ReductionOutput reduce_in_graph(const cpp_int& x, const cpp_int& y, DivisionStrategy strategy,
                                  FoldPath path);

 private:
  // Uploads the residues of the exact coefficients of x * y and poisons the outputs.
  void load_product(const cpp_int& x, const cpp_int& y);
  // Enqueue only: CRT and unsigned carry, then a fold path.
  void enqueue_carry();
  void enqueue_fold(FoldPath path);
  void read_results(ReductionOutput& out) const;

  const ReductionShape shape_;
  uint64_t radix_reciprocal_;
  int segments_;
  DeviceBuffer<uint32_t> residue0_;
  DeviceBuffer<uint32_t> residue1_;
  DeviceBuffer<int64_t> product_digits_;
  DeviceBuffer<int64_t> modulus_;
  DeviceBuffer<int64_t> folded_;
  DeviceBuffer<int64_t> subtracted_;
  DeviceBuffer<UnsignedCarryMap> unsigned_maps_;
  DeviceBuffer<UnsignedCarryMap> unsigned_prefix_;
  DeviceBuffer<SignedCarryMap> signed_maps_;
  DeviceBuffer<SignedCarryMap> signed_prefix_;
  DeviceBuffer<BorrowMap> borrow_maps_;
  DeviceBuffer<BorrowMap> borrow_prefix_;
  DeviceBuffer<CompactCarryWord> compact_maps_;
  DeviceBuffer<CompactCarryWord> compact_prefix_;
  std::unique_ptr<DeviceBuffer<unsigned char>> unsigned_temp_;
  std::unique_ptr<DeviceBuffer<unsigned char>> signed_temp_;
  std::unique_ptr<DeviceBuffer<unsigned char>> borrow_temp_;
  std::unique_ptr<DeviceBuffer<unsigned char>> compact_temp_;
  size_t unsigned_temp_bytes_ = 0;
  size_t signed_temp_bytes_ = 0;
  size_t borrow_temp_bytes_ = 0;
  size_t compact_temp_bytes_ = 0;
  DivisionRunner division_;
};

// Operands below N biased to hard values: 0, 1, N - 1, runs of maximal
// digits, values next to a power of the radix, then uniform ones.
std::vector<cpp_int> hard_operands(const ReductionShape& shape, SeededRng& rng, int uniform_count);

// Uniform in [0, bound).
cpp_int random_below(const cpp_int& bound, SeededRng& rng);

}  // namespace tavik::test
