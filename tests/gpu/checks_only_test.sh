#!/bin/sh
# checks_only_test.sh RUNTIME [NVCC]: the kernel-checks-only tree of that runtime configures
# and builds with OpenGL, GLUT, GLEW, GoogleTest and X11 hidden from CMake (and Boost too for
# the cuda runtime), builds nothing but the check programs, and they link none of those: what
# a GPU machine with only a CUDA toolkit, CMake and a C++ compiler can build, and the host
# side of the comparison with Boost added.
set -u
runtime=$1
nvcc=${2:-}
root=$(cd "$(dirname "$0")/../.." && pwd)
tree=$(mktemp -d)
log=$(mktemp)
trap 'rm -rf "$tree" "$log"' EXIT
packages="OpenGL GLUT GLEW GTest X11"
unwanted='libGL|glut|GLEW|gtest|libX11'
if [ "$runtime" = cuda ]; then
  packages="$packages Boost"
  unwanted="$unwanted|boost"
fi
set -- -DVELMORA_GPU_RUNTIME="$runtime" -DVELMORA_KERNEL_CHECKS_ONLY=ON -DVELMORA_WERROR=ON
[ -n "$nvcc" ] && set -- "$@" -DCMAKE_CUDA_COMPILER="$nvcc" -DCMAKE_CUDA_ARCHITECTURES=75-real
for package in $packages; do set -- "$@" -DCMAKE_DISABLE_FIND_PACKAGE_$package=ON; done
if ! cmake -S "$root" -B "$tree" "$@" >"$log" 2>&1; then
  cat "$log"
  echo "FAIL: the $runtime checks-only tree does not configure without $packages"
  exit 1
fi
if ! cmake --build "$tree" -j2 >"$log" 2>&1; then
  tail -n 30 "$log"
  echo "FAIL: the $runtime checks-only tree does not build"
  exit 1
fi
status=0
for module in swarm nbody; do
  program=$tree/tests/gpu/velmora-check-$module
  linked=$(ldd "$program" 2>/dev/null | grep -iE "$unwanted")
  if [ ! -x "$program" ] || [ -n "$linked" ]; then
    echo "FAIL: velmora-check-$module missing or linking: $linked"
    status=1
  fi
done
others=$(find "$tree" -type f -perm -u+x -name 'velmora-*' ! -name 'velmora-check-*')
if [ -n "$others" ]; then
  echo "FAIL: the checks-only tree built more than the check programs: $others"
  status=1
fi
[ $status -eq 0 ] && echo "PASS: $runtime checks-only build without $packages"
exit $status
