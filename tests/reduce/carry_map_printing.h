// Equality and printing of carry maps for test assertions. They live in the
// maps' own namespace so that argument-dependent lookup finds them.
#pragma once

#include <ostream>

#include "reduce/carry_maps.h"

namespace tavik {

// Two unsigned maps are equal only when carry and threshold both match; gtest's EXPECT_EQ and
// ASSERT_EQ on maps use this.
inline bool operator==(const UnsignedCarryMap& a, const UnsignedCarryMap& b) {
  return a.carry == b.carry && a.threshold == b.threshold;
}
// Low and high thresholds are compared field by field, so a map equals only one with the same base
// and the same ordered pair of thresholds.
inline bool operator==(const SignedCarryMap& a, const SignedCarryMap& b) {
  return a.base == b.base && a.threshold_low == b.threshold_low &&
         a.threshold_high == b.threshold_high;
}
inline bool operator==(const AffineModMap& a, const AffineModMap& b) {
  return a.mul == b.mul && a.add == b.add;
}
inline bool operator==(const BorrowMap& a, const BorrowMap& b) {
  return a.borrow_if_clear == b.borrow_if_clear && a.borrow_if_set == b.borrow_if_set;
}
// Fields print in braces, e.g. carry 5 and threshold 7 as {5, 7}, so failure messages read like
// the case tables.
inline std::ostream& operator<<(std::ostream& os, const UnsignedCarryMap& m) {
  return os << "{" << m.carry << ", " << m.threshold << "}";
}
inline std::ostream& operator<<(std::ostream& os, const SignedCarryMap& m) {
  return os << "{" << m.base << ", " << m.threshold_low << ", " << m.threshold_high << "}";
}
inline std::ostream& operator<<(std::ostream& os, const AffineModMap& m) {
  return os << "{" << m.mul << ", " << m.add << "}";
}
// Prints borrow_if_clear first, e.g. {0, 1} for the map that passes an incoming borrow on.
inline std::ostream& operator<<(std::ostream& os, const BorrowMap& m) {
  return os << "{" << m.borrow_if_clear << ", " << m.borrow_if_set << "}";
}

}  // namespace tavik
