// The largest single heap request made while a watch is active, seen through
// this test program's replacement of the global operator new.
#pragma once

#include <cstddef>

namespace tavik::test {

class AllocationWatch {
 public:
  AllocationWatch();
  ~AllocationWatch();
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;

  std::size_t largest_request() const;
};

}  // namespace tavik::test
