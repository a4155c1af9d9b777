/*
 * Turns failed CUDA runtime statuses into labelled exceptions, or clears the thread's last error
 * after a release whose status is ignored.
 */
#include "app/cuda_check.h"

#include <stdexcept>
#include <string>

namespace tavik {

void cuda_check(cudaError_t status, const char* label) {
  if (status == cudaSuccess) return;
  throw std::runtime_error(std::string(label) + ": " + cudaGetErrorString(status));
}

void ignore_release_status(cudaError_t status) {
  if (status != cudaSuccess) static_cast<void>(cudaGetLastError());
}

}  // namespace tavik
