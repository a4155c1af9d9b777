#pragma once

#include <cuda_runtime_api.h>

namespace tavik {

// Throws std::runtime_error "label: <runtime text>" unless status is success.
void cuda_check(cudaError_t status, const char* label);

// For a release whose status is ignored (cudaFree, a destroy on the way
// out): a failure is taken off the thread's last error at once, so that no
// later check reports it as its own. A sticky error stays with every call.
void ignore_release_status(cudaError_t status);

}  // namespace tavik
