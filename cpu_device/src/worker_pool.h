// OS threads that run the blocks of a launch (and the chunks of a scan) in
// parallel; the calling thread takes part.
#pragma once

#include <cstddef>
#include <functional>

namespace cpu_device::detail {

// Calls task(i) for every i in [0, count) and returns when all have
// finished. Tasks must not throw.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& task);

unsigned pool_size();
void set_pool_size(unsigned workers);  // 0: the machine's cores

}  // namespace cpu_device::detail
