#!/bin/sh
# module_registered.sh PROGRAM [PRELOAD]: PROGRAM registers the swarm's device module (its
# kernel and KDAT) before main and releases it at exit, whether or not it ever launches
# the kernel. Run without a display, so the program ends in glutInit; registration and
# release happen all the same. PRELOAD (cuda build): the library that logs the CUDA
# runtime's registration calls. On the cuda build the binary must also carry the fat binary.
set -u
program=$1
preload=${2:-}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if [ -n "$preload" ]; then
  if ! readelf -S "$program" | grep -q '\.nv_fatbin'; then
    echo "FAIL: $program carries no .nv_fatbin section (no device code)"
    exit 1
  fi
  env -u DISPLAY HOSTGPU_MODULE_LOG="$log" LD_PRELOAD="$preload" "$program" >/dev/null 2>&1
else
  env -u DISPLAY HOSTGPU_MODULE_LOG="$log" "$program" >/dev/null 2>&1
fi
# The host runtime names the module; the CUDA runtime's registration has no name.
got=$(sed 's/^\(register module\|unregister module\) .*/\1/' "$log")
expected='register module
register kernel _Z21moveparticlesOnDeviceP6float4S0_f6float3iS1_
register constant KDAT 4
unregister module'
if [ "$got" != "$expected" ]; then
  echo "FAIL: $program registered"
  echo "$got" | sed 's/^/  /'
  echo "expected"
  echo "$expected" | sed 's/^/  /'
  exit 1
fi
echo "PASS: $program registers the swarm module and releases it at exit"
