// A device allocation owned by a test.
#pragma once

#include <cuda_runtime_api.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace tavik::test {

// Owns `count` elements of device memory for one test and frees them when destroyed. Copying is
// deleted so the memory is freed exactly once.
template <typename T>
class DeviceBuffer {
 public:
  explicit DeviceBuffer(std::size_t count) : count_(count) {
    // A failed allocation is recorded as a non-fatal test failure; construction still completes.
    EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&pointer_), count * sizeof(T)), cudaSuccess);
  }
  ~DeviceBuffer() { cudaFree(pointer_); }
  DeviceBuffer(const DeviceBuffer&) = delete;
  DeviceBuffer& operator=(const DeviceBuffer&) = delete;

  T* get() const { return pointer_; }
  std::size_t count() const { return count_; }

  void upload(const std::vector<T>& values) {
    // The copy length comes from `values`, not count_, so `values` must not hold more elements
    // than the buffer. ASSERT here returns only from upload, not from the calling test.
    ASSERT_EQ(
        cudaMemcpy(pointer_, values.data(), values.size() * sizeof(T), cudaMemcpyHostToDevice),
        cudaSuccess);
  }
  std::vector<T> download() const {
    // Always copies back all count_ elements.
    std::vector<T> values(count_);
    EXPECT_EQ(cudaMemcpy(values.data(), pointer_, count_ * sizeof(T), cudaMemcpyDeviceToHost),
              cudaSuccess);
    return values;
  }

 private:
  std::size_t count_;
  T* pointer_ = nullptr;
};

}  // namespace tavik::test
