// What the tuner reads from the current device and the CUDA runtime.
#pragma once

#include "engine/tuning_cache_key.h"

namespace tavik {

// The current device's UUID, compute capability and multiprocessor count,
// and the driver and runtime versions; every call checked.
TuningDeviceFacts query_tuning_device_facts();

}  // namespace tavik
