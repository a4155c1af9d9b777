#pragma once

#include <cstdint>
#include <string>

namespace tavik {

// Process-wide checkpoint settings; set only by the command-line options.
struct CheckpointOptions {
  std::string path;                   // empty: no checkpoint
  std::uint64_t every_bits = 100000;  // 0: only at the end or on interruption
  bool resume = false;
  bool any_given = false;  // some checkpoint option was on the command line
};

CheckpointOptions& checkpoint_options();

}  // namespace tavik
