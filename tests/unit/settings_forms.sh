#!/bin/bash
# settings_forms.sh PROGRAM SOURCE_DIR: the scripts' reader of whole numbers (scripts/settings)
# and the programs' accept exactly the same forms, held side by side on VELMORA_THREADS
# (1 to 256). A program run without a display stops with 2 on a rejected setting, with
# freeglut's 1 after an accepted one.
set -u
program=$1
source "$2/scripts/settings"
failed=0
# value: what both must make of it (empty: rejected)
while read -r value expected; do
  [ "$value" = "''" ] && value=""
  script=$(VELMORA_THREADS=$value velmora_whole_number VELMORA_THREADS 8 256 2>/dev/null)
  script_status=$?
  env -u DISPLAY VELMORA_THREADS="$value" "$program" >/dev/null 2>&1
  program_status=$?
  if [ -n "$expected" ]; then
    if [ "$script_status" -ne 0 ] || [ "$script" != "$expected" ] || [ "$program_status" -eq 2 ]; then
      echo "FAIL: '$value' should be $expected: script status $script_status ('$script'), program status $program_status"
      failed=1
    fi
  elif [ "$script_status" -ne 2 ] || [ "$program_status" -ne 2 ]; then
    echo "FAIL: '$value' should be refused: script status $script_status, program status $program_status"
    failed=1
  fi
done <<'CASES'
1 1
256 256
004 4
0000000000000000004 4
00256 256
'' 8
0
257
0257
-1
+1
1e2
0x10
3abc
4294967297
99999999999999999999
CASES
# A value with a space cannot pass through the table above.
if VELMORA_THREADS=" 2" velmora_whole_number VELMORA_THREADS 8 256 >/dev/null 2>&1; then
  echo "FAIL: ' 2' accepted by the script"
  failed=1
fi
[ $failed -eq 0 ] && echo "PASS: the scripts and $program accept the same whole numbers"
exit $failed
