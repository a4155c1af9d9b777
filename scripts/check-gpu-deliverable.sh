#!/usr/bin/env bash
# Checks a GPU deliverable: it loads only the C++ library, libm, libgcc_s and
# libc (the CUDA runtime is linked in), and carries its kernels for one
# architecture as machine code and as PTX.
# Usage: check-gpu-deliverable.sh <program> <arch, e.g. 86>
set -euo pipefail
program=$1
arch=$2

status=0
while read -r library; do
  case "$library" in
    libstdc++.so.* | libm.so.* | libgcc_s.so.* | libc.so.* | ld-linux-x86-64.so.*) ;;
    *) echo "$program loads $library" >&2; status=1 ;;
  esac
done < <(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')

code=$("$(dirname "$0")/list-fatbin-code.py" "$program")
grep -qx "elf ${arch}" <<<"$code" || { echo "$program has no sm_${arch} machine code" >&2; status=1; }
grep -qx "ptx ${arch}" <<<"$code" || { echo "$program has no compute_${arch} PTX" >&2; status=1; }
if grep -vx -e "elf ${arch}" -e "ptx ${arch}" <<<"$code" | grep -q .; then
  echo "$program carries code for another architecture:" $(sort -u <<<"$code") >&2
  status=1
fi
exit $status
