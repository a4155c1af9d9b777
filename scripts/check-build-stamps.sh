#!/usr/bin/env bash
# Checks that each program carries one build stamp ("Sep  6 2026_22:38:50")
# and that no two carry the same: the GPU programs of one build never share
# cached tuning.
# Usage: check-build-stamps.sh <program>...
set -euo pipefail
form='[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}_[0-2][0-9]:[0-5][0-9]:[0-5][0-9]'

status=0
declare -A seen
for program in "$@"; do
  stamps=$(grep -a -o -E "$form" "$program" | sort -u)
  if [ "$(grep -c . <<<"$stamps")" != 1 ]; then
    echo "$program carries no single build stamp:" $stamps >&2
    status=1
    continue
  fi
  if [ -n "${seen[$stamps]:-}" ]; then
    echo "$program and ${seen[$stamps]} share the build stamp $stamps" >&2
    status=1
  fi
  seen[$stamps]=$program
  echo "$program: $stamps"
done
exit $status
