#!/usr/bin/env bash
# Builds tavik-cpu (the program with its kernels on CPU cores) and runs it
# with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" tavik-cpu >/dev/null
exec "$root/build/tavik-cpu" "$@"
