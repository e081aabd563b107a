#!/usr/bin/env bash
# The decisions of scripts/gpu-check, with stand-ins for nvidia-smi, nvcc and cmake: which
# toolkit it takes, what it says when the driver is too old or missing, where the GL part
# runs, and how exit statuses become verdicts.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/deps"
source "$root/scripts/gpu-check-lib"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
check() {  # check WHAT GOT EXPECTED
  if [ "$2" = "$3" ]; then
    echo "ok    $1"
  else
    echo "FAIL  $1: got '$2', expected '$3'"
    failed=1
  fi
}
contains() {  # contains WHAT TEXT PART...
  local what=$1 text=$2 part
  shift 2
  for part in "$@"; do
    if [[ $text != *"$part"* ]]; then
      echo "FAIL  $what: '$part' missing from: $text"
      failed=1
      return
    fi
  done
  echo "ok    $what"
}

# A toolkit: cuda-<release>/bin/nvcc answering --version and --list-gpu-code (the real
# toolkits' ranges: 12.x up to Hopper, 12.8 on with Blackwell, 13.x from Turing on).
toolkit() {
  local archs
  case $1 in
    11.*) archs="35 37 50 52 53 60 61 62 70 72 75 80 86 87 89 90" ;;
    12.[0-7]) archs="50 52 53 60 61 62 70 72 75 80 86 87 89 90" ;;
    12.*) archs="50 52 53 60 61 62 70 72 75 80 86 87 89 90 100 101 120" ;;
    *) archs="75 80 86 87 88 89 90 100 103 110 120 121" ;;
  esac
  mkdir -p "$tmp/cuda-$1/bin"
  cat >"$tmp/cuda-$1/bin/nvcc" <<NVCC
#!/bin/sh
case "\$1" in
  --list-gpu-code) for a in $archs; do echo sm_\$a; done ;;
  *) echo "Cuda compilation tools, release $1, V$1.1" ;;
esac
NVCC
  chmod +x "$tmp/cuda-$1/bin/nvcc"
}
for r in 11.8 12.1 12.4 12.6 12.8 13.0; do toolkit $r; done

# nvidia-smi as a machine with FAKE_GPUS (index, name, compute_cap, pci.bus_id, uuid, mig
# lines), driver FAKE_DRIVER supporting CUDA FAKE_CUDA.
mkdir -p "$tmp/bin"
cat >"$tmp/bin/nvidia-smi" <<'SMI'
#!/bin/bash
case "$*" in
  "") echo "| NVIDIA-SMI $FAKE_DRIVER   Driver Version: $FAKE_DRIVER   CUDA Version: $FAKE_CUDA |" ;;
  -L) awk -F', ' '{ print "GPU " $1 ": " $2 " (UUID: " $5 ")" }' <<<"$FAKE_GPUS" ;;
  *query-gpu=driver_version*) echo "$FAKE_DRIVER" ;;
  *query-gpu=pci.bus_id,uuid*) awk -F', ' '{ print $4 ", " $5 }' <<<"$FAKE_GPUS" ;;
  *query-gpu=index,name*) echo "$FAKE_GPUS" ;;
esac
SMI
chmod +x "$tmp/bin/nvidia-smi"
export FAKE_DRIVER=535.104.05 FAKE_CUDA=12.2
export FAKE_GPUS='0, NVIDIA L4, 8.9, 00000000:3B:00.0, GPU-aaaa, [N/A]
1, NVIDIA A100-SXM4-40GB, 8.0, 00000000:AF:00.0, GPU-bbbb, Enabled'

# Which nvcc: the newest the driver's major version runs.
while read -r roots cudacxx driver expected; do
  [ "$cudacxx" = - ] && cudacxx=
  [ "$expected" = - ] && expected=
  [ "$driver" = - ] && driver=
  dirs=
  for r in ${roots//,/ }; do dirs="$dirs $tmp/cuda-$r"; done
  got=$(PATH=/usr/bin:/bin VELMORA_CUDA_ROOTS="$dirs" CUDACXX=${cudacxx:+$tmp/cuda-$cudacxx/bin/nvcc} velmora_nvcc "$driver")
  got=${got:+$(velmora_nvcc_release "$got")}
  check "nvcc from {$roots} CUDACXX=${cudacxx:-unset} for a CUDA ${driver:-(none)} driver" "$got" "$expected"
done <<'TABLE'
13.0 - 12.2 -
13.0,12.1,11.8 - 12.2 12.1
13.0,12.1 - 13.0 13.0
12.1,12.4 - - 12.4
12.1 12.6 12.2 12.6
12.4 12.1 12.8 12.1
11.8,12.4 13.0 12.8 12.4
TABLE

contains "the too-old line says what is missing and what to do" "$(gc_too_old 535.104.05 12.2 13.0)" \
  "driver 535.104.05 (CUDA 12.2) is too old for CUDA 13.0" "install a CUDA 12.x toolkit" "CUDACXX" "580 series"

while read -r id expected; do
  check "Xorg BusID of $id" "$(gc_xorg_busid "$id")" "$expected"
done <<'TABLE'
00000000:3B:00.0 PCI:59:0:0
00000000:01:00.0 PCI:1:0:0
00000001:0A:1F.3 PCI:10@1:31:3
TABLE
contains "Xorg configuration: NVIDIA driver on that GPU, no monitor" \
  "$(gc_xorg_config PCI:59:0:0 /usr/lib/x86_64-linux-gnu/nvidia/xorg,/usr/lib/xorg/modules)" \
  'Driver "nvidia"' 'BusID "PCI:59:0:0"' '"UseDisplayDevice" "None"' 'Virtual 1280 1024' \
  'ModulePath "/usr/lib/x86_64-linux-gnu/nvidia/xorg,/usr/lib/xorg/modules"'
config=$(gc_xorg_config PCI:59:0:0 /m none)
check "Xorg configuration for the retry: no UseDisplayDevice" "$(grep -c UseDisplayDevice <<<"$config")" 0
contains "  the rest stays" "$config" 'BusID "PCI:59:0:0"' 'Virtual 1280 1024'

check "UUID of the GPU at CUDA's bus id" "$(PATH=$tmp/bin:$PATH gc_uuid_for_bus 0000:af:00.0)" GPU-bbbb
check "no UUID for an unknown bus id" "$(PATH=$tmp/bin:$PATH gc_uuid_for_bus 0000:01:00.0)" ""

mkdir -p "$tmp/xorg/modules/drivers" "$tmp/noxorg"
touch "$tmp/xorg/modules/drivers/nvidia_drv.so"
check "NVIDIA X driver found" "$(GC_XORG_MODULE_DIRS=$tmp/xorg gc_nvidia_x_driver)" "$tmp/xorg/modules/drivers/nvidia_drv.so"
check "NVIDIA X driver missing" "$(GC_XORG_MODULE_DIRS=$tmp/noxorg gc_nvidia_x_driver)" ""

# Where the GL part runs: DISPLAY | vendor | X driver | Xorg | screen GPU | plan start | words
while IFS='|' read -r display vendor xdriver xorg bus plan words; do
  got=$(DISPLAY=$display gc_gl_plan "$vendor" "$xdriver" "$xorg" "$bus")
  check "GL plan on '${display:-no display}' '$vendor' driver=${xdriver:+yes} xorg=${xorg:+yes} gpu=${bus:-none}" \
    "${got%% *}" "$plan"
  [ -n "$words" ] && contains "  its reason" "$got" "$words"
done <<'TABLE'
:0|NVIDIA Corporation|||00:3B|display|
:0|NVIDIA Corporation|/x/nvidia_drv.so|/usr/bin/Xorg|00:3B|display|
:99|llvmpipe (Mesa)|/x/nvidia_drv.so|/usr/bin/Xorg|00:3B|xorg|
||/x/nvidia_drv.so|/usr/bin/Xorg|00:3B|xorg|
|||/usr/bin/Xorg|00:3B|skip|nvidia_drv.so
:99|llvmpipe (Mesa)|||00:3B|skip|renders with llvmpipe (Mesa), not NVIDIA's
||/x/nvidia_drv.so||00:3B|skip|Xorg is not installed
||/x/nvidia_drv.so|/usr/bin/Xorg||skip|MIG
TABLE

# Exit statuses of the GL-side programs: only 3 (no usable GL context) is a skip.
while read -r status expected; do
  check "GL check exit $status" "$(gc_gl_verdict "$status")" "$expected"
done <<'TABLE'
0 PASS
3 SKIP
1 FAIL
2 FAIL
139 FAIL
TABLE

# A program quit with q: status 0, the release message last, timing lines printed.
while IFS='|' read -r status last timing expected; do
  check "program exit $status, last '$last', timing '${timing:+yes}'" \
    "$(gc_program_verdict "$status" "$last" "$timing")" "$expected"
done <<'TABLE'
0|dealokacja... |0.001	0|PASS
0|alokacja... |0.001	0|FAIL
0|dealokacja... ||FAIL
255|dealokacja... |0.001	0|FAIL
TABLE

# The whole script on machines it cannot check: one line each, the right exit status, and
# nothing built for the GPU. cmake is a stand-in that notes its calls and fails.
printf '#!/bin/sh\necho "$*" >>"%s/cmake.calls"\nexit 1\n' "$tmp" >"$tmp/bin/cmake"
chmod +x "$tmp/bin/cmake"
out=$(PATH=$tmp/bin:/usr/bin:/bin VELMORA_CUDA_ROOTS="$tmp/cuda-13.0" VELMORA_GPU_CHECK_HOST_BUILD=$tmp/host \
  "$root/scripts/gpu-check" 2>&1)
status=$?
check "driver too old for every toolkit: exit status" "$status" 1
contains "driver too old: machine lines first" "$out" "driver: 535.104.05, supports CUDA 12.2" \
  "GPU 0: NVIDIA L4, compute capability 8.9, PCI 00000000:3B:00.0" "GPU 1: NVIDIA A100-SXM4-40GB" "host compiler:"
summary() { sed -n '/^== gpu-check summary/,$p' <<<"$1"; }
check "driver too old: one FAIL line" "$(summary "$out" | grep -c '^FAIL')" 1
contains "driver too old: that line" "$(grep '^FAIL' <<<"$out" | head -n1)" "is too old for CUDA 13.0" "CUDA 12.x toolkit"
check "driver too old: nothing built" "$(cat "$tmp/cmake.calls" 2>/dev/null)" ""

# A driver that runs CUDA 12 with toolkits 12.4 and 13.0 installed, two GPUs: the check
# programs are built alone (checks-only) with the 12.4 nvcc for both GPUs' architectures.
# cmake here succeeds without building anything, so the run stops at the missing programs.
printf '#!/bin/sh\necho "$*" >>"%s/cmake.calls"\n' "$tmp" >"$tmp/bin/cmake"
out=$(FAKE_DRIVER=550.54.15 FAKE_CUDA=12.4 PATH=$tmp/bin:/usr/bin:/bin \
  VELMORA_CUDA_ROOTS="$tmp/cuda-13.0 $tmp/cuda-12.4" VELMORA_GPU_CHECK_HOST_BUILD=$tmp/host "$root/scripts/gpu-check" 2>&1)
calls=$(grep -- '-DVELMORA_GPU_RUNTIME=cuda' "$tmp/cmake.calls" | head -n1)
contains "GPU machine: the checks-only cuda tree, the driver's toolkit, each GPU's architecture" "$calls" \
  "-DVELMORA_KERNEL_CHECKS_ONLY=ON" "-DCMAKE_CUDA_COMPILER=$tmp/cuda-12.4/bin/nvcc" "-DCMAKE_CUDA_ARCHITECTURES=80;89"
contains "GPU machine: it says which nvcc" "$out" "nvcc: $tmp/cuda-12.4/bin/nvcc, CUDA 12.4"
rm -f "$tmp/cmake.calls"

# nvidia-smi present but no driver loaded: the host checks run (here they fail, cmake being
# a stand-in) and the GPU checks are one SKIP line naming the cause.
printf '#!/bin/sh\necho "NVIDIA-SMI has failed because it couldn'"'"'t communicate with the NVIDIA driver."\nexit 9\n' >"$tmp/bin/nvidia-smi"
out=$(PATH=$tmp/bin:/usr/bin:/bin VELMORA_CUDA_ROOTS="$tmp/cuda-13.0" VELMORA_GPU_CHECK_HOST_BUILD=$tmp/host \
  "$root/scripts/gpu-check" 2>&1)
status=$?
check "no driver: exit status (the stand-in host build fails)" "$status" 1
check "no driver: one SKIP line" "$(summary "$out" | grep -c '^SKIP')" 1
contains "no driver: its reason" "$(grep '^SKIP' <<<"$out" | head -n1)" "no usable NVIDIA driver" \
  "couldn't communicate with the NVIDIA driver" "run scripts/gpu-check on a machine with an NVIDIA GPU"

# The same machine without Boost: the host side cannot be built, which is a reason to skip
# with what to do, not a failure.
printf '#!/bin/sh\necho "-- Could NOT find Boost (missing: context)"\nexit 1\n' >"$tmp/bin/cmake"
out=$(PATH=$tmp/bin:/usr/bin:/bin VELMORA_CUDA_ROOTS="$tmp/cuda-13.0" "$root/scripts/gpu-check" 2>&1)
status=$?
check "no driver, no Boost: exit status" "$status" 0
contains "no driver, no Boost: the host side's reason" "$(summary "$out" | grep '^SKIP  host')" "Boost missing" \
  "scripts/deps"

exit $failed
