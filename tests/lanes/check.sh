#!/bin/sh
# check.sh CLANG OPT FILECHECK PLUGIN INCLUDE INPUT: compiles INPUT (a kernel and its
# runner) to optimised IR without vectorisers, runs the passes named on its "PASSES:" line
# through opt with the lanes plugin, and checks the remarks and the IR against INPUT's
# CHECK lines. The IR keeps the source's lines (as under -Rpass), so remarks can name
# them. An input with a line "// UNCHANGED" must also come out of the pass exactly as it
# went in.
set -eu
clang=$1 opt=$2 filecheck=$3 plugin=$4 include=$5 input=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passes=$(sed -n 's|^// PASSES: ||p' "$input")
"$clang" -std=c++17 -O3 -fno-vectorize -fno-slp-vectorize -ffp-contract=off -fno-math-errno -DHOSTGPU_LANES \
  -Rpass-missed=hostgpu-lanes -xc++ -I"$include" -S -emit-llvm -fno-discard-value-names "$input" -o "$work/in.ll"
"$opt" -load-pass-plugin="$plugin" -passes="$passes" -pass-remarks=hostgpu-lanes \
  -pass-remarks-missed=hostgpu-lanes -S "$work/in.ll" -o "$work/out.ll" 2>"$work/remarks"
cat "$work/remarks" "$work/out.ll" | "$filecheck" "$input"
if grep -q '^// UNCHANGED$' "$input"; then
  "$opt" -passes=verify -S "$work/in.ll" -o "$work/plain.ll"
  if ! cmp -s "$work/plain.ll" "$work/out.ll"; then
    echo "$input: the pass changed code it declined:" >&2
    diff "$work/plain.ll" "$work/out.ll" | head -40 >&2
    exit 1
  fi
fi
