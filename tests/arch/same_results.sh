#!/usr/bin/env bash
# same_results.sh WORK NATIVE CROSS [EMULATOR...]: runs every kernel over every case of
# both check programs (`run --out`) and velmora-step-results in the build tree NATIVE, and
# again in the build tree CROSS through EMULATOR, then requires the two sets of result files
# to hold the same bytes (default NaNs aside, below). Exit 1 names the first that differs.
set -uo pipefail
[ $# -ge 3 ] || { echo "usage: same_results.sh WORK NATIVE CROSS [EMULATOR...]" >&2; exit 2; }
work=$1 native=$2 cross=$3
shift 3
emulator=("$@")

rm -rf "$work" && mkdir -p "$work/native" "$work/cross" || exit 1

# produce <tree> <out> <runner...>: every result file of one build into <out>.
produce() {
  local tree=$1 out=$2
  shift 2
  local module
  for module in swarm nbody; do
    if ! "$@" "$tree/tests/gpu/velmora-check-$module" run --out "$out/check-$module.bin" >"$out.$module.log" 2>&1; then
      echo "FAIL: velmora-check-$module run in $tree (log: $out.$module.log)"
      tail -n 5 "$out.$module.log"
      return 1
    fi
  done
  if ! "$@" "$tree/tests/arch/velmora-step-results" "$out/host-step.bin"; then
    echo "FAIL: velmora-step-results in $tree"
    return 1
  fi
}

produce "$native" "$work/native" env || exit 1
produce "$cross" "$work/cross" "${emulator[@]}" || exit 1

# Same bytes, with one allowance: a NaN made from numbers (inf - inf, 0 * inf) is the CPU's
# default NaN, 0xffc00000 on x86-64 and 0x7fc00000 on Arm, so where one file holds one of
# these the other may hold the other. Every other value must have the same bits.
python3 - "$work/native" "$work/cross" <<'PY' || exit 1
import os, sys
from array import array
DEFAULT_NANS = {bytes.fromhex("0000c0ff"), bytes.fromhex("0000c07f")}  # little-endian
native, cross = sys.argv[1:3]
files, other = sorted(os.listdir(native)), sorted(os.listdir(cross))
if files != other:
    sys.exit(f"FAIL: the builds wrote different files: {files} and {other}")
if len(files) < 2:
    sys.exit(f"FAIL: only {len(files)} result files")
total = nans = 0
for name in files:
    a, b = (open(os.path.join(d, name), "rb").read() for d in (native, cross))
    total += len(a)
    if a == b:
        continue
    if len(a) != len(b) or len(a) % 4:
        sys.exit(f"FAIL: {name}: {len(a)} bytes natively, {len(b)} in the cross build")
    block = 1 << 16
    for start in range(0, len(a), block):
        if a[start:start + block] == b[start:start + block]:
            continue
        fa, fb = array("f", a[start:start + block]), array("f", b[start:start + block])
        for k, (x, y) in enumerate(zip(fa, fb)):
            at = start + 4 * k
            if a[at:at + 4] == b[at:at + 4]:
                continue
            if {a[at:at + 4], b[at:at + 4]} != DEFAULT_NANS:
                sys.exit(f"FAIL: {name}: the float at byte {at} is {x!r} natively, {y!r} in the cross build"
                         f" (bits {a[at:at + 4][::-1].hex()} and {b[at:at + 4][::-1].hex()})")
            nans += 1
print(f"PASS: {len(files)} result files, {total} bytes, the same in both builds"
      f" (the other CPU's default NaN in {nans} places)")
PY
rm -rf "$work"
