// Every device buffer of an engine run, in allocation order. Buffers whose
// condition does not hold stay null; freeing null does nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reduce/carry_maps.h"

namespace tavik {

// A scan's temporary storage and the byte count its size query reported.
struct ScanStorage {
  void* storage = nullptr;
  size_t bytes = 0;
};

struct DeviceBuffers {
  uint32_t* residue0 = nullptr;         // 1
  uint32_t* residue1 = nullptr;         // 2
  uint32_t* mul0 = nullptr;             // 3: odd-power table (test) or multiplier (--bench-mul)
  uint32_t* mul1 = nullptr;             // 4
  uint32_t* witness_square0 = nullptr;  // 5: test only
  uint32_t* witness_square1 = nullptr;  // 6
  uint32_t* fwd0 = nullptr;             // 7
  uint32_t* fwd1 = nullptr;             // 8
  uint32_t* inv0 = nullptr;             // 9
  uint32_t* inv1 = nullptr;             // 10
  uint64_t* coeff = nullptr;            // 11: raw CRT values of the stage checks
  int64_t* product_digits = nullptr;    // 12
  int64_t* modulus = nullptr;           // 13
  int64_t* folded = nullptr;            // 14
  int64_t* subtracted = nullptr;        // 15: compact fold path
  CompactCarryWord* compact_maps = nullptr;           // 16
  CompactCarryWord* compact_prefix = nullptr;         // 17
  ScanStorage compact_scan;                           // 18
  uint64_t* quotient = nullptr;                       // 19
  uint64_t* remainder = nullptr;                      // 20
  UnsignedCarryMap* unsigned_carry_maps = nullptr;    // 21
  UnsignedCarryMap* unsigned_carry_prefix = nullptr;  // 22
  ScanStorage unsigned_carry_scan;                    // 23
  SignedCarryMap* signed_carry_maps = nullptr;        // 24
  SignedCarryMap* signed_carry_prefix = nullptr;      // 25
  ScanStorage signed_carry_scan;                      // 26
  uint32_t* powers = nullptr;                         // 27: weighted strategy
  uint32_t* inverse = nullptr;                        // 28
  uint64_t* div_sum_values = nullptr;                 // 29: sum or weighted strategy
  uint64_t* div_sum_prefix = nullptr;                 // 30
  ScanStorage div_sum_scan;                           // 31
  AffineModMap* div_maps = nullptr;                   // 32: affine strategy
  AffineModMap* div_prefix = nullptr;                 // 33
  ScanStorage div_scan;                               // 34
  BorrowMap* borrow_maps = nullptr;                   // 35
  BorrowMap* borrow_prefix = nullptr;                 // 36
  ScanStorage borrow_scan;                            // 37
};

// cudaFree on all 37 pointers, null ones included; statuses are ignored
// (and taken off the thread's last error).
void free_device_buffers(DeviceBuffers& buffers);

}  // namespace tavik
