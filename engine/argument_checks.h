#pragma once

#include <cstdint>

namespace tavik {

// The engine's checks of its arguments, in their fixed order; throws the
// first failing check's message.
void check_engine_arguments(uint64_t k, uint64_t b, uint64_t n, int c, int iterations,
                            bool check_mode, uint64_t witness);

}  // namespace tavik
