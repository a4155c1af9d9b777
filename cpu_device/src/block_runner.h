// Runs the threads of one block on the calling OS thread.
//
// The first thread in the run order (thread 0, or the last thread when
// reversed) runs first, in a fiber. If it finishes without reaching a
// barrier, the other threads run as a plain loop. If it reaches one, every
// thread gets a fiber of its own and the block advances barrier by barrier:
// each phase resumes every unfinished thread once, in the run order, and
// after it all threads must wait at the same barrier or all must have ended.
#pragma once

#include <functional>

#include "cpu_device/builtins.h"
#include "cpu_device/control.h"

namespace cpu_device::detail {

// The threads of a block did not all reach the same barriers in the same
// order; the launch fails.
struct DivergentBarrier {};

// Runs `thread_body` for every thread of a block of shape `block`, in
// `order`, with threadIdx set for each. Rethrows what a thread threw, once
// every other thread's stack has unwound.
void run_block(dim3 block, RunOrder order, const std::function<void()>& thread_body);

}  // namespace cpu_device::detail
