#!/usr/bin/env bash
# Installs what the build needs, then configures and builds into build/.
# Arguments are CMake targets (default: everything, the GPU deliverables included).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
export PATH="$PATH:/usr/local/cuda/bin"
jobs=$(nproc)
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
if (($#)); then
  cmake --build "$root/build" -j"$jobs" --target "$@"
else
  cmake --build "$root/build" -j"$jobs"
fi
