#pragma once

#include <stdexcept>
#include <string>

namespace tavik {

// Thrown by the engine when SIGINT stopped a test; main exits with 130.
class TavikInterrupted : public std::runtime_error {
 public:
  explicit TavikInterrupted(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tavik
