#!/usr/bin/env bash
# same_results.sh WORK NATIVE CROSS [EMULATOR...]: runs every case of both check programs
# (`run --out`) and velmora-step-results in the build tree NATIVE, and again in the build
# tree CROSS through EMULATOR, then requires the two sets of result files to hold the same
# bytes. Exit status 1 names the first file that differs.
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
    if ! "$@" "$tree/tests/gpu/velmora-check-$module" run --out "$out" >"$out.$module.log" 2>&1; then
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

mapfile -t files < <(cd "$work/native" && ls)
mapfile -t crossFiles < <(cd "$work/cross" && ls)
if [ "${files[*]}" != "${crossFiles[*]}" ]; then
  echo "FAIL: the builds wrote different sets of files:"
  diff <(printf '%s\n' "${files[@]}") <(printf '%s\n' "${crossFiles[@]}")
  exit 1
fi
if [ ${#files[@]} -lt 2 ]; then
  echo "FAIL: only ${#files[@]} result files"
  exit 1
fi
for f in "${files[@]}"; do
  if ! cmp "$work/native/$f" "$work/cross/$f"; then
    echo "FAIL: $f differs between $native and $cross"
    exit 1
  fi
done
bytes=$(cat "$work/native"/* | wc -c)
echo "PASS: ${#files[@]} result files, $bytes bytes, the same in both builds: ${files[*]}"
rm -rf "$work"
