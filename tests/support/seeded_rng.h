// A seeded generator whose seed is printed with every failing assertion.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace tavik::test {

class SeededRng {
 public:
  explicit SeededRng(std::uint64_t seed)
      : seed_(seed), engine_(seed), trace_(__FILE__, __LINE__, message()) {}

  std::uint64_t seed() const { return seed_; }
  std::uint64_t next() { return engine_(); }
  // Uniform in [lo, hi].
  std::uint64_t uniform(std::uint64_t lo, std::uint64_t hi) {
    return std::uniform_int_distribution<std::uint64_t>(lo, hi)(engine_);
  }

 private:
  std::string message() const { return "random seed " + std::to_string(seed_); }

  std::uint64_t seed_;
  std::mt19937_64 engine_;
  ::testing::ScopedTrace trace_;
};

}  // namespace tavik::test
