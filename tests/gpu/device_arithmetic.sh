#!/bin/sh
# device_arithmetic.sh PTX...: the device modules compiled with the build's own flags round
# every operation on their own: no fused multiply-add, no correctly rounded division or
# reciprocal with its slow path; the fast reciprocal and reciprocal square root instead.
set -u
status=0
for ptx in "$@"; do
  forbidden=$(grep -oE '\b(fma|mad)\.rn\.f32|\bdiv\.(rn|full)\.f32|\brcp\.rn\.f32|\bsqrt\.rn\.f32' "$ptx" | sort | uniq -c)
  if [ -n "$forbidden" ]; then
    echo "FAIL: $ptx has operations the device arithmetic does not allow:"
    echo "$forbidden"
    status=1
  fi
  for needed in rcp.approx.f32 rsqrt.approx.f32; do
    if ! grep -q "$needed" "$ptx"; then
      echo "FAIL: $ptx has no $needed"
      status=1
    fi
  done
done
[ $status -eq 0 ] && echo "PASS: $# device modules: each operation rounded on its own, fast reciprocals"
exit $status
