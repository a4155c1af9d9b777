// How residues modulo N = k*b^n + c are represented: radix R = b^g, the
// split N = F*R^m + c, the digit count of N and the transform length. Fixed
// from k, b, n and c alone, before any GPU work or big-integer arithmetic.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavik {

enum class RadixPolicy { conservative, ntt_tier_upgrade };

const char* radix_policy_name(RadixPolicy policy);

struct RepresentationPlan {
  int g = 0;
  uint64_t radix = 0;         // R = b^g
  int low = 0;                // m = n div g
  uint64_t fold_divisor = 0;  // F = k * b^(n mod g), N = F*R^m + c
  int c = 0;
  RadixPolicy radix_policy = RadixPolicy::conservative;
  std::vector<int64_t> modulus_digits;  // active_limbs digits of N, then the zero guard limb
  int active_limbs = 0;                 // A
  int ntt_log2 = 0;
  int ntt_length = 0;                // T = 2^ntt_log2 >= 2A
  int product_coefficients = 0;      // 2A - 1
  int product_digits = 0;            // 2A
  int high = 0;                      // H = 2A - m
  int compact_width = 0;             // W = max(H, A + 1)
  int compact_segments = 0;          // ceil(W / 8)
  int carry_segments = 0;            // S = ceil(T / 8)
  int high_grid = 0;                 // ceil(H / 256)
  int length_grid = 0;               // ceil(T / 256)
  int segment_grid = 0;              // ceil(S / 256)
  int twiddle_table_length = 0;      // T - 1
  std::vector<int> twiddle_offsets;  // make_twiddle_offsets(ntt_log2)
  uint32_t inverse_scale0 = 0;       // T^-1 mod ntt_prime0, plain form
  uint32_t inverse_scale1 = 0;       // T^-1 mod ntt_prime1, plain form
  bool compact_condition = false;

  uint32_t fold_divisor_u32() const { return static_cast<uint32_t>(fold_divisor); }
};

// K: the number of radix digits of 2^64 - 1 (the smallest K >= 2 with
// radix^K >= 2^64). The radix must be at least 2.
int radix_u64_exact_positions(uint64_t radix);

// What a digit grouping g would give; `feasible` when every limit holds and
// the segment carries of the reduction are exact for it.
struct GroupingTrial {
  bool feasible = false;
  uint64_t radix = 0;
  int low = 0;
  uint64_t fold_divisor = 0;
  int active_limbs = 0;
  int ntt_log2 = 0;
};

GroupingTrial try_digit_grouping(uint64_t k, uint64_t b, uint64_t n, int c, int g);

// Throws "conservative radix is incompatible with the current
// fixed-divisor/CRT path" when the conservative grouping is infeasible.
// Expects the argument checks to have passed (k >= 1, b in 2..kMaxRadix,
// n >= 1, c = +/-1).
RepresentationPlan plan_representation(uint64_t k, uint64_t b, uint64_t n, int c);

}  // namespace tavik
