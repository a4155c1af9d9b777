#pragma once

#include <vector>

namespace tavik {

// Applies every global option in argv to the settings records and returns
// argv[0] followed by the remaining arguments (the argv pointers themselves),
// in order. Throws the option's message on a bad or missing value.
std::vector<char*> consume_gpu_throttle_args(int argc, char** argv);

}  // namespace tavik
