#include "app/cuda_check.h"

#include <stdexcept>
#include <string>

namespace tavik {

void cuda_check(cudaError_t status, const char* label) {
  if (status == cudaSuccess) return;
  throw std::runtime_error(std::string(label) + ": " + cudaGetErrorString(status));
}

}  // namespace tavik
