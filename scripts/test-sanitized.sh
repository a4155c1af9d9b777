#!/usr/bin/env bash
# Builds tavik-cpu and the tests with AddressSanitizer and UBSan (GPU
# programs off) into build-san/ and runs the test suite there. The first
# report stops the process that made it, and fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="$root/build-san"
jobs=$(nproc)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVIK_SANITIZE=ON >/dev/null
cmake --build "$build" -j"$jobs"

reports="$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
# AddressSanitizer (and its leak check) writes into $reports, so that a
# report fails the run even from a child process whose failure a test
# expected. UBSan beside it writes to standard error whatever log_path says;
# its report ends the process with status 86, which no test expects of a
# program.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=86"
# Reversed here, forward in the normal run: a kernel relying on either order fails one.
export CPU_DEVICE_ORDER=reverse

# Skipped: long runs of code that shorter tests run as well under the
# sanitizers. ModularOperationLong squares at 2^15 and 2^16 points with the
# same kernels and reductions as the ModularOperation shape table;
# TuningProgramLong tunes whole 100000-bit tests, whose tuner the
# NttBlockTuning tests run on short transforms.
skip='^ModularOperationLong\.|TuningProgramLong'

status=0
(cd "$build" && ctest --output-on-failure -j"$jobs" -E "$skip") || status=$?
if compgen -G "$reports/*" >/dev/null; then
  for report in "$reports"/*; do
    echo "==== sanitizer report ${report##*/}" >&2
    cat "$report" >&2
  done
  status=1
fi
exit "$status"
