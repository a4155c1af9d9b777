#pragma once

namespace tavik {

// Checks the two carry-map composition rules on random maps and the unsigned
// and signed segment carry kernels with their scans on a long carry chain.
// Prints nothing; throws std::runtime_error at the first disagreement or
// failed CUDA call, and frees its device buffers on every way out.
void run_exact_carry_regression();

}  // namespace tavik
