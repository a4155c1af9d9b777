#!/usr/bin/env bash
# Builds everything (tavik-cpu, the four GPU deliverables, the tests) and runs
# the test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
cd "$root/build"
ctest --output-on-failure -j"$(nproc)"
