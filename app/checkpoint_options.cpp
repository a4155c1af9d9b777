/*
 * Holds one process-wide checkpoint record, built with its defaults on first use.
 */
#include "app/checkpoint_options.h"

namespace tavik {

CheckpointOptions& checkpoint_options() {
  static CheckpointOptions options;
  return options;
}

}  // namespace tavik
