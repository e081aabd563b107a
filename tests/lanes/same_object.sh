#!/bin/sh
# same_object.sh CLANG PLUGIN FLAGS INCLUDES SOURCE...: compiles each kernel file twice as
# the build does (FLAGS and INCLUDES are ;-separated lists) and fails unless both objects
# are the same byte for byte: the pass may not let the order of anything in memory (a
# pointer-keyed map, say) reach its output.
set -eu
clang=$1 plugin=$2 flags=$3 includes=$4
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
old_ifs=$IFS
IFS=';'
set -f
args=""
for f in $flags; do args="$args '$f'"; done
for i in $includes; do args="$args '-I$i'"; done
IFS=$old_ifs
status=0
for source in "$@"; do
  for k in 1 2; do
    eval "\"\$clang\" $args -fpass-plugin=\"\$plugin\" -c \"\$source\" -o \"\$work/\$k.o\""
  done
  if ! cmp -s "$work/1.o" "$work/2.o"; then
    echo "$source: two compiles gave different objects" >&2
    status=1
  fi
done
exit $status
