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

# Packages: a plain name counts when installed for this machine's architecture or for all;
# other architectures beside it (the Arm leg's arm64 copies) must not make it ambiguous.
mkdir -p "$tmp/dpkg"
cat >"$tmp/dpkg/dpkg" <<'DPKG'
#!/bin/sh
[ "$1" = --print-architecture ] && echo amd64
DPKG
cat >"$tmp/dpkg/dpkg-query" <<'QUERY'
#!/bin/bash
# -W -f=FORMAT NAME...: the installed instances of each name, as "name:arch installed".
shift 2
found=1
for name in "$@"; do
  while read -r line; do
    [ "${line%%:*}" = "${name%%:*}" ] && { echo "$line installed"; found=0; }
  done <<<"$FAKE_INSTALLED"
done
exit $found
QUERY
cat >"$tmp/dpkg/apt-get" <<APT
#!/bin/sh
echo "\$*" >>"$tmp/apt.calls"
APT
cat >"$tmp/dpkg/apt-cache" <<'CACHE'
#!/bin/sh
# policy NAME: a candidate unless the name is in FAKE_ABSENT.
case " $FAKE_ABSENT " in *" $2 "*) echo "  Candidate: (none)" ;; *) echo "  Candidate: 1.0" ;; esac
CACHE
chmod +x "$tmp/dpkg/"*
export FAKE_INSTALLED='libboost-context-dev:amd64
libboost-context-dev:arm64
googletest:all
libgtest-dev:arm64
libc6:arm64'
while read -r package expected; do
  [ "$expected" = - ] && expected=
  state=installed
  [ -n "$expected" ] && state=missing
  check "package $package counts as $state" \
    "$(PATH=$tmp/dpkg:$PATH velmora_missing "$package")" "$expected"
done <<'TABLE'
libboost-context-dev -
googletest -
libgtest-dev libgtest-dev
libgtest-dev:arm64 -
libc6:arm64 -
libboost-context-dev:arm64 -
libglew-dev libglew-dev
TABLE

# velmora_deps: a machine that has everything is left alone (no apt-get: no network, no
# root needed); a distribution without the lanes' packages still gets the required ones,
# and says what goes without the others.
every=$(printf '%s:amd64\n' "${velmora_packages[@]}" "${velmora_lanes_packages[@]}" "${velmora_bench_packages[@]}")
out=$(FAKE_INSTALLED=$every PATH=$tmp/dpkg:$PATH velmora_deps 2>&1)
status=$?
check "everything installed: status" "$status" 0
check "everything installed: apt-get never runs" "$(cat "$tmp/apt.calls" 2>/dev/null)" ""
check "everything installed: nothing said" "$out" ""
out=$(FAKE_INSTALLED='cmake:amd64' FAKE_ABSENT='clang-16 llvm-16-tools' PATH=$tmp/dpkg:$PATH velmora_deps 2>&1)
status=$?
check "lanes packages absent from the distribution: status" "$status" 0
installs=$(grep install "$tmp/apt.calls")
contains "  the required packages are installed" "$(head -n1 <<<"$installs")" "g++" "libboost-context-dev" "xvfb"
check "  cmake, installed, is not asked for" "$(grep -c ' cmake ' <<<"$installs")" 0
contains "  then the lanes packages the distribution has" "$(sed -n 2p <<<"$installs")" "llvm-16-dev"
check "  and not those it has not" "$(grep -c 'clang-16' <<<"$installs")" 0
contains "  one line for those" "$out" "clang-16 llvm-16-tools not available here" "plain loops and fibers"
rm -f "$tmp/apt.calls"

# The host compiler nvcc is given: the default when the toolkit accepts it, else the newest
# accepted g++-N or clang++-N on the PATH, else one line naming what to install. Limits come
# from the toolkit's host_config.h (here: GCC up to 13, clang up to 17).
mkdir -p "$tmp/hc/include/crt" "$tmp/hc/bin" "$tmp/sysbin"
printf '#if __GNUC__ > 13\n#error\n#endif\n#if (__clang_major__ >= 18) || (__clang_major__ < 3)\n#endif\n' \
  >"$tmp/hc/include/crt/host_config.h"
cp "$tmp/cuda-12.4/bin/nvcc" "$tmp/hc/bin/nvcc"
for tool in sed head tail grep dirname readlink sort awk tr cat basename; do ln -sf "$(command -v $tool)" "$tmp/sysbin/$tool"; done
compiler() {  # compiler DIR NAME FAMILY VERSION
  printf '#!/bin/sh\ncase "$1" in -dumpversion) echo %s ;; --version) echo "%s version %s" ;; esac\n' "$4" "$3" "$4" >"$1/$2"
  chmod +x "$1/$2"
}
while IFS='|' read -r family version installed expected; do
  rm -rf "$tmp/cc" && mkdir -p "$tmp/cc"
  compiler "$tmp/cc" c++ "$family" "$version"
  for c in $installed; do compiler "$tmp/cc" "$c" x 1; done
  got=$(CXX= CUDAHOSTCXX= PATH=$tmp/cc:$tmp/sysbin velmora_nvcc_host_compiler "$tmp/hc/bin/nvcc" 2>/dev/null)
  status=$?
  [ -n "$got" ] && got=$(basename "$got")
  [ $status -ne 0 ] && got="fails"
  check "host compiler for CUDA 12.4 with c++ = $family $version, installed: ${installed:-none}" "$got" "$expected"
done <<'TABLE'
gcc|12|g++-13|
gcc|13.2|g++-12|
gcc|14|g++-12 g++-13|g++-13
gcc|14|clang++-17 clang++-18|clang++-17
gcc|15|clang++-18 g++-14|fails
clang|18|g++-12|g++-12
clang|17.0.6||
TABLE
rm -rf "$tmp/cc" && mkdir -p "$tmp/cc" && compiler "$tmp/cc" c++ gcc 14
contains "no host compiler it accepts: what to install" \
  "$(CXX= CUDAHOSTCXX= PATH=$tmp/cc:$tmp/sysbin velmora_nvcc_host_compiler "$tmp/hc/bin/nvcc" 2>&1)" \
  "CUDA 12.4 accepts g++ up to 13 and clang up to 17" "install g++-13 (or clang-17)" "CUDAHOSTCXX"
# Without the header, from the release: CUDA 12.1 takes GCC up to 12.
check "host compiler limits of CUDA 12.1 without its header" "$(velmora_nvcc_host_limits "$tmp/cuda-12.1/bin/nvcc")" "12 15"

# Toolkits older than CUDA 12 are never chosen, whatever the driver runs.
check "no CUDA 11 toolkit for a CUDA 11.4 driver" \
  "$(PATH=/usr/bin:/bin VELMORA_CUDA_ROOTS="$tmp/cuda-11.8 $tmp/cuda-12.1" CUDACXX= velmora_nvcc 11.4)" ""
contains "a driver below CUDA 12: the driver is what to update" "$(gc_too_old 470.199.02 11.4 12.4)" \
  "470.199.02 supports CUDA 11.4" "needs CUDA 12 or 13" "525 series"

# The GPUs the toolkit cannot build for: one line each, saying what can.
while IFS='|' read -r release cap words; do
  got=$(gc_arch_unsupported "$tmp/cuda-$release/bin/nvcc" "$cap" "GPU 0: NVIDIA X")
  if [ -z "$words" ]; then check "CUDA $release builds for compute capability $cap" "$got" ""; else
    contains "CUDA $release cannot build for compute capability $cap" "$got" "compute capability $cap" $words; fi
done <<'TABLE'
13.0|7.0|older than CUDA 13.0 builds for (sm_75 on) CUDA 12.x toolkit
12.4|12.0|newer than CUDA 12.4 builds for (up to sm_90) CUDA 12.8 or later
12.4|8.9|
12.8|12.0|
13.0|7.5|
TABLE

# Old drivers have no compute_cap field: the GPU lines say "unknown", not the driver's error.
cat >"$tmp/old-smi" <<'SMI'
#!/bin/sh
case "$*" in
  *compute_cap*) echo 'Field "compute_cap" is not a valid field to query.'; exit 2 ;;
  *query-gpu=index,name*) echo "0, Tesla T4, 00000000:3B:00.0, GPU-aaaa, [N/A]" ;;
esac
SMI
mkdir -p "$tmp/old" && mv "$tmp/old-smi" "$tmp/old/nvidia-smi" && chmod +x "$tmp/old/nvidia-smi"
check "GPU lines from a driver without compute_cap" "$(PATH=$tmp/old:$PATH gc_gpus)" \
  "0, Tesla T4, unknown, 00000000:3B:00.0, GPU-aaaa, [N/A]"

# compute-sanitizer passes only when it found no errors and the check program ran its cases.
while IFS='|' read -r status log expected; do
  printf '%b' "$log" >"$tmp/san.log"
  got=$(gc_sanitizer_verdict "$status" "$tmp/san.log")
  check "sanitizer exit $status, log '${log:0:40}'" "${got%% *}" "$expected"
done <<'TABLE'
0|PASS  run swarm/a x: guards untouched\n========= ERROR SUMMARY: 0 errors\n|PASS
0|PASS  run swarm/a x: guards untouched\n========= RACECHECK SUMMARY: 0 hazards displayed (0 errors, 0 warnings)\n|PASS
0|velmora-check: no CUDA device\n========= ERROR SUMMARY: 0 errors\n|FAIL
0|PASS  run swarm/a x: guards untouched\nFAIL  run swarm/b x: guard 3 changed\n========= ERROR SUMMARY: 0 errors\n|FAIL
0|PASS  run swarm/a x: guards untouched\n|FAIL
99|PASS  run swarm/a x: guards untouched\n========= ERROR SUMMARY: 2 errors\n|FAIL
TABLE
contains "  the reason names what did not run" \
  "$(printf 'velmora-check: no CUDA device\n========= ERROR SUMMARY: 0 errors\n' >"$tmp/san.log"; gc_sanitizer_verdict 0 "$tmp/san.log")" \
  "did not run its cases" "no CUDA device"

# Why Xorg did not start: the first real error of its log (not the legend, not the heading),
# else what it or Debian's wrapper said on standard error.
legend='	(WW) warning, (EE) error, (NI) not implemented, (??) unknown.'
while IFS='|' read -r log err expected; do
  printf '%b' "$log" >"$tmp/x.log"
  printf '%b' "$err" >"$tmp/x.err"
  check "Xorg reason from '${log:0:30}' / '${err:0:30}'" "$(gc_xorg_reason "$tmp/x.log" "$tmp/x.err")" "$expected"
done <<TABLE
Markers: (--) probed,\n$legend\n(EE) \n(EE) Fatal server error:\n(EE) parse_vt_settings: Cannot open /dev/tty0 (No such file or directory)\n(EE) \n(EE) Please consult the X.Org support\n||parse_vt_settings: Cannot open /dev/tty0 (No such file or directory)
$legend\n[  5.1] (EE) NVIDIA(0): Failed to initialize the NVIDIA GPU at PCI:59:0:0.\n(EE) Screen(s) found, but none have a usable configuration.\n||NVIDIA(0): Failed to initialize the NVIDIA GPU at PCI:59:0:0.
|/usr/lib/xorg/Xorg.wrap: Only console users are allowed to run the X server\n|/usr/lib/xorg/Xorg.wrap: Only console users are allowed to run the X server
$legend\n||no reason given
TABLE
contains "a non-root user refused by the wrapper is told what is needed" \
  "$(gc_xorg_advice "/usr/lib/xorg/Xorg.wrap: Only console users are allowed to run the X server" 1000)" \
  "needs root" "Xwrapper.config" "needs_root_rights=yes"
check "  root is not told to become root" "$(gc_xorg_advice "Permission denied" 0)" ""
contains "a container without /dev/tty0 is told what to pass in" \
  "$(gc_xorg_advice "parse_vt_settings: Cannot open /dev/tty0 (No such file or directory)" 0)" "/dev/tty0" "container"

# Xorg's module path: the found driver's folder first, then the server's own modules.
while IFS='|' read -r driver expected; do
  check "module path for $driver" "$(GC_XORG_MODULES=/usr/lib/xorg/modules gc_xorg_module_path "$driver")" "$expected"
done <<'TABLE'
/usr/lib/x86_64-linux-gnu/nvidia/xorg/nvidia_drv.so|/usr/lib/x86_64-linux-gnu/nvidia/xorg,/usr/lib/xorg/modules
/usr/lib/xorg/modules/drivers/nvidia_drv.so|/usr/lib/xorg/modules
/opt/nvidia/xorg/modules/drivers/nvidia_drv.so|/opt/nvidia/xorg/modules,/usr/lib/xorg/modules
TABLE

# The own-Xorg start with a stand-in server: FAKE_XORG=ok starts; udd starts only without
# UseDisplayDevice (the boards it stops); tty0 never starts (a container). Each start is
# noted with its configuration.
cat >"$tmp/bin/Xorg" <<XORG
#!/bin/bash
echo "start \$*" >>"$tmp/xorg.calls"
while [ \$# -gt 0 ]; do
  case \$1 in -config) config=\$2; shift ;; -logfile) log=\$2; shift ;; esac
  shift
done
cat "\$config" >>"$tmp/xorg.calls"
echo "$legend" >"\$log"
case \$FAKE_XORG in
  udd) if grep -q UseDisplayDevice "\$config"; then echo "(EE) NVIDIA(0): Failed to allocate primary buffer" >>"\$log"; exit 1; fi ;;
  tty0) printf '(EE) Fatal server error:\n(EE) parse_vt_settings: Cannot open /dev/tty0 (No such file or directory)\n' >>"\$log"; exit 1 ;;
esac
echo 7 >&3
exec sleep 30
XORG
chmod +x "$tmp/bin/Xorg"
while IFS='|' read -r mode status starts words; do
  rm -f "$tmp/xorg.calls"
  mkdir -p "$tmp/x-$mode"
  got=$(FAKE_XORG=$mode GC_XORG_MODULES=/usr/lib/xorg/modules gc_xorg_start "$tmp/x-$mode" PCI:59:0:0 \
    /usr/lib/x86_64-linux-gnu/nvidia/xorg/nvidia_drv.so "$tmp/bin/Xorg")
  got_status=$?
  [ -f "$tmp/x-$mode/xorg.pid" ] && kill "$(cat "$tmp/x-$mode/xorg.pid")" 2>/dev/null
  check "own Xorg ($mode): status" "$got_status" "$status"
  check "  starts" "$(grep -c '^start' "$tmp/xorg.calls")" "$starts"
  contains "  its line" "$got" $words
done <<'TABLE'
ok|0|1|:7
udd|0|2|:7
tty0|2|2|parse_vt_settings: Cannot open /dev/tty0 with and without UseDisplayDevice pass /dev/tty0
TABLE
contains "own Xorg: the found driver's module path, VT options for a shared or missing console" \
  "$(cat "$tmp/xorg.calls")" 'ModulePath "/usr/lib/x86_64-linux-gnu/nvidia/xorg,/usr/lib/xorg/modules"' \
  "-novtswitch" "-sharevts" 'Driver "nvidia"'

# Where scripts/run runs the GPU programs: the cuda runtime only with a driver that answers,
# a toolkit it runs, a host compiler that toolkit takes and NVIDIA's OpenGL (the display's or
# an own Xorg); the host runtime with one line otherwise.
mkdir -p "$tmp/plan/bin" "$tmp/plan/xorg/nvidia/xorg"
touch "$tmp/plan/nvidia0" "$tmp/plan/xorg/nvidia/xorg/nvidia_drv.so"
cat >"$tmp/plan/bin/nvidia-smi" <<'SMI'
#!/bin/bash
[ "$FAKE_SMI" = fails ] && { echo "Failed to initialize NVML: Driver/library version mismatch"; exit 18; }
case "$*" in
  "") echo "| NVIDIA-SMI $FAKE_DRIVER   Driver Version: $FAKE_DRIVER   CUDA Version: $FAKE_CUDA |" ;;
  -L) awk -F', ' '{ print "GPU " $1 ": " $2 " (UUID: " $5 ")" }' <<<"$FAKE_GPUS" ;;
  *query-gpu=driver_version*) echo "$FAKE_DRIVER" ;;
  *query-gpu=index,name*) echo "$FAKE_GPUS" ;;
esac
SMI
printf '#!/bin/sh\n[ -n "$FAKE_XDPY" ] || exit 1\necho "number of extensions: 2"\necho "    $FAKE_XDPY"\n' >"$tmp/plan/bin/xdpyinfo"
cp "$tmp/bin/Xorg" "$tmp/plan/xorg-bin"
chmod +x "$tmp/plan/bin/"*
l4='0, NVIDIA L4, 8.9, 00000000:3B:00.0, GPU-aaaa, [N/A]'
mig='0, NVIDIA A100, 8.0, 00000000:AF:00.0, GPU-bbbb, Enabled'
# smi (ok, fails, none) | device node | driver CUDA | toolkits | GPU | X extension | X driver, Xorg | plan | nvcc | words
while IFS='|' read -r smi node cuda toolkits gpu xext xorg plan nvcc words; do
  rm -rf "$tmp/plan/path" && mkdir -p "$tmp/plan/path"
  [ "$smi" = none ] || ln -s "$tmp/plan/bin/nvidia-smi" "$tmp/plan/path/nvidia-smi"
  ln -s "$tmp/plan/bin/xdpyinfo" "$tmp/plan/path/xdpyinfo"
  [ "$xorg" = yes ] && ln -s "$tmp/plan/xorg-bin" "$tmp/plan/path/Xorg"
  dirs=
  for r in ${toolkits//,/ }; do dirs="$dirs $tmp/cuda-$r"; done
  case $gpu in l4) gpus=$l4 ;; mig) gpus=$mig ;; esac
  (
    export PATH=$tmp/plan/path:/usr/bin:/bin VELMORA_CUDA_ROOTS=${dirs:-/nonexistent} CUDACXX= CXX= CUDAHOSTCXX=
    export FAKE_SMI=$smi FAKE_DRIVER=535.104.05 FAKE_CUDA=$cuda FAKE_GPUS=$gpus FAKE_XDPY=$xext
    export GC_NVIDIA_DEVICES=$tmp/plan/$node GC_XORG_MODULE_DIRS=$tmp/plan/$([ "$xorg" = yes ] && echo xorg || echo none)
    export DISPLAY=${xext:+:5}
    gc_run_plan
    check "run plan: smi $smi, device $node, driver CUDA $cuda, toolkits {$toolkits}, GPU $gpu, X '$xext', Xorg $xorg" \
      "$gc_plan" "$plan"
    [ "$nvcc" = - ] || check "  its nvcc" "$(velmora_nvcc_release "$gc_plan_nvcc")" "$nvcc"
    [ -z "$words" ] || contains "  its reason" "$gc_plan_reason" $words
    [ "$gc_plan" = host ] && [ -z "$gc_plan_reason" ] && echo "FAIL  the host plan gives no reason" && exit 1
    exit $failed
  ) || failed=1
done <<'TABLE'
none|none|12.2|13.0|l4||no|host|-|no NVIDIA GPU
fails|nvidia0|12.2|13.0|l4||no|host|-|nvidia-smi fails version mismatch reboot
none|nvidia0|12.2|13.0|l4||no|host|-|nvidia-smi is not installed
ok|nvidia0|12.2|13.0|l4||no|host|-|too old for CUDA 13.0 CUDA 12.x toolkit
ok|nvidia0|11.4|12.4|l4||no|host|-|supports CUDA 11.4 525 series
ok|nvidia0|12.2||l4||no|host|-|no CUDA toolkit
ok|nvidia0|12.2|12.4,13.0|l4|NV-GLX|no|display|12.4|
ok|nvidia0|13.0|12.4,13.0|l4|GLX|yes|xorg|13.0|
ok|nvidia0|13.0|13.0|l4||yes|xorg|13.0|
ok|nvidia0|13.0|13.0|l4|GLX|no|host|-|NVIDIA's OpenGL not NVIDIA's nvidia_drv.so
ok|nvidia0|13.0|13.0|mig||yes|host|-|MIG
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

# nvidia-smi failing where an NVIDIA device exists: the driver should have worked, a FAIL,
# not a machine without a GPU. (cmake is still the stand-in that finds no Boost.)
out=$(PATH=$tmp/bin:/usr/bin:/bin VELMORA_CUDA_ROOTS="$tmp/cuda-13.0" GC_NVIDIA_DEVICES=$tmp/plan/nvidia0 \
  "$root/scripts/gpu-check" 2>&1)
status=$?
check "device present, nvidia-smi fails: exit status" "$status" 1
contains "  its FAIL line" "$(summary "$out" | grep '^FAIL')" "an NVIDIA device is present" "couldn't communicate" "reboot"

# A driver below the 525 series: one FAIL line naming the driver to install, nothing built.
rm -f "$tmp/cmake.calls"
printf '#!/bin/sh\necho "$*" >>"%s/cmake.calls"\n' "$tmp" >"$tmp/bin/cmake"
cp "$tmp/plan/bin/nvidia-smi" "$tmp/bin/nvidia-smi"
out=$(FAKE_SMI=ok FAKE_DRIVER=470.199.02 FAKE_CUDA=11.4 FAKE_GPUS="$l4" PATH=$tmp/bin:/usr/bin:/bin \
  VELMORA_CUDA_ROOTS="$tmp/cuda-11.8 $tmp/cuda-12.4" VELMORA_GPU_CHECK_HOST_BUILD=$tmp/host "$root/scripts/gpu-check" 2>&1)
status=$?
check "driver 470 (CUDA 11.4): exit status" "$status" 1
check "  one FAIL line" "$(summary "$out" | grep -c '^FAIL')" 1
contains "  that line" "$(summary "$out" | grep '^FAIL')" "supports CUDA 11.4" "525 series"
check "  nothing built" "$(cat "$tmp/cmake.calls" 2>/dev/null)" ""

# A V100 beside an L4 with only CUDA 13 (which dropped Volta): a FAIL line for the V100, and
# the check programs built for the L4 alone.
out=$(FAKE_SMI=ok FAKE_DRIVER=580.65.06 FAKE_CUDA=13.0 FAKE_GPUS="$l4
1, Tesla V100-SXM2-16GB, 7.0, 00000000:AF:00.0, GPU-cccc, [N/A]" PATH=$tmp/bin:/usr/bin:/bin \
  VELMORA_CUDA_ROOTS="$tmp/cuda-13.0" VELMORA_GPU_CHECK_HOST_BUILD=$tmp/host "$root/scripts/gpu-check" 2>&1)
contains "unsupported GPU: its FAIL line" "$(summary "$out" | grep '^FAIL.*V100')" "Tesla V100-SXM2-16GB" \
  "older than CUDA 13.0 builds for" "CUDA 12.x toolkit"
check "  the others are built for" \
  "$(grep -- '-DVELMORA_GPU_RUNTIME=cuda' "$tmp/cmake.calls" | head -n1 | grep -o 'CMAKE_CUDA_ARCHITECTURES=[0-9;]*')" \
  "CMAKE_CUDA_ARCHITECTURES=89"

exit $failed
