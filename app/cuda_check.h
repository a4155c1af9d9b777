#pragma once

#include <cuda_runtime_api.h>

namespace tavik {

// Throws std::runtime_error "label: <runtime text>" unless status is success.
void cuda_check(cudaError_t status, const char* label);

}  // namespace tavik
