#!/bin/sh
# caught.sh PROGRAM CASE PATTERN: PROGRAM CASE must run its kernels as lanes, then be stopped
# (non-zero status) with a sanitizer report matching PATTERN.
set -u
out=$("$1" "$2" 2>&1)
status=$?
fail() {
  echo "FAIL: $*"
  echo "$out" | head -40 | sed 's/^/  /'
  exit 1
}
echo "$out" | grep -q '^path lanes$' || fail "$2: the kernel did not run as lanes"
[ "$status" -ne 0 ] || fail "$2: status 0"
echo "$out" | grep -q "$3" || fail "$2: no report matching '$3' (status $status)"
echo "PASS: $2 caught (status $status): $(echo "$out" | grep -m1 "$3")"
