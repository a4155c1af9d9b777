// Device side of the CPU device: function qualifiers, built-in variables,
// barriers and integer intrinsics, so that kernel sources compile with g++.
#pragma once

#include "cpu_device/builtins.h"
#include "cpu_device/launch.h"
#include "cuda_runtime_api.h"
