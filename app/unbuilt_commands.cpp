// Commands whose subsystems are not part of this build yet: each refuses to
// run rather than pretend to.
#include <stdexcept>

#include "app/commands.h"

namespace tavik {

void run_tavik_checkpoint_info(const char*) {
  throw std::runtime_error("--checkpoint-info is not available in this build");
}

void run_tavik_selftest() { throw std::runtime_error("--selftest is not available in this build"); }

}  // namespace tavik
