#!/usr/bin/env bash
# Checks a GPU deliverable: it loads only the C++ library, libm, libgcc_s and
# libc (the CUDA runtime is linked in), and carries its kernels for one
# architecture as machine code and as PTX.
# Usage: check-gpu-deliverable.sh <program> <arch, e.g. 86>
set -euo pipefail
program=$1
arch=$2
cuobjdump=${CUOBJDUMP:-$(command -v cuobjdump || echo /usr/local/cuda/bin/cuobjdump)}

status=0
while read -r library; do
  case "$library" in
    libstdc++.so.* | libm.so.* | libgcc_s.so.* | libc.so.* | ld-linux-x86-64.so.*) ;;
    *) echo "$program loads $library" >&2; status=1 ;;
  esac
done < <(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')

elves=$("$cuobjdump" --list-elf "$program" 2>/dev/null || true)
ptx=$("$cuobjdump" --list-ptx "$program" 2>/dev/null || true)
grep -q "sm_${arch}\b" <<<"$elves" || { echo "$program has no sm_${arch} machine code" >&2; status=1; }
grep -q "sm_${arch}\b" <<<"$ptx" || { echo "$program has no compute_${arch} PTX" >&2; status=1; }
if grep -v "sm_${arch}\b" <<<"$elves$ptx" | grep -q 'sm_[0-9]'; then
  echo "$program carries code for another architecture" >&2
  status=1
fi
exit $status
