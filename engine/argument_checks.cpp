/*
 * Checks the engine's arguments in a fixed order and throws the first failure's message, so the
 * reported error depends on that order. Check mode needs a witness of at least 2, and accepts
 * checkpoint options only together with a path. Any other mode needs 1 to 10000 iterations and
 * accepts no checkpoint options at all. The radix bound is checked last, whatever the mode.
 */
#include "engine/argument_checks.h"

#include <stdexcept>

#include "app/checkpoint_options.h"
#include "app/shared_limits.h"

namespace tavik {

void check_engine_arguments(uint64_t k, uint64_t b, uint64_t n, int c, int iterations,
                            bool check_mode, uint64_t witness) {
  if (k == 0 || b < 2) throw std::runtime_error("full path requires k >= 1 and b >= 2");
  if (n == 0) throw std::runtime_error("full path requires positive n");
  if (c != 1 && c != -1) throw std::runtime_error("c must be -1 or +1");
  const CheckpointOptions& checkpoint = checkpoint_options();
  if (check_mode) {
    if (witness < 2) throw std::runtime_error("Fermat witness must be at least 2");
    if (checkpoint.any_given && checkpoint.path.empty()) {
      throw std::runtime_error("--checkpoint-every-bits/--resume-checkpoint requires --checkpoint");
    }
  } else {
    if (iterations < 1 || iterations > 10000) {
      throw std::runtime_error("iterations must be in 1..10000");
    }
    if (checkpoint.any_given) {
      throw std::runtime_error("checkpoint options are only valid with --check");
    }
  }
  if (b > kMaxRadix) throw std::runtime_error("current general-base path requires b <= 998244353");
}

}  // namespace tavik
