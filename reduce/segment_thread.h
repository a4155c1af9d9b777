// The 8-digit carry segment a thread of a segment kernel owns (device code).
#pragma once

#include <cuda_runtime.h>

#include "app/host_device.h"
#include "reduce/reduce_grid.h"

namespace tavik {

struct SegmentRange {
  int segment;
  int start;  // >= n when the thread has no segment
  int end;
};

TAVIK_DEVICE_INLINE SegmentRange thread_segment(int n) {
  const int segment = blockIdx.x * blockDim.x + threadIdx.x;
  const int start = segment * kCarrySegment;
  return {segment, start, start + kCarrySegment < n ? start + kCarrySegment : n};
}

}  // namespace tavik
