#!/bin/sh
# checks_only_test.sh NVCC: the kernel-checks-only build configures and builds with OpenGL,
# GLUT, GLEW, GoogleTest, Boost and X11 hidden from CMake, and its programs link none of
# them: what a GPU machine with only a CUDA toolkit, CMake and a C++ compiler can build.
set -u
nvcc=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
hidden=
for package in OpenGL GLUT GLEW GTest Boost X11; do
  hidden="$hidden -DCMAKE_DISABLE_FIND_PACKAGE_$package=ON"
done
# shellcheck disable=SC2086
if ! cmake -S "$root" -B "$tree" -DVELMORA_GPU_RUNTIME=cuda -DVELMORA_KERNEL_CHECKS_ONLY=ON -DVELMORA_WERROR=ON \
  -DCMAKE_CUDA_COMPILER="$nvcc" -DCMAKE_CUDA_ARCHITECTURES=75-real $hidden >"$tree.log" 2>&1; then
  cat "$tree.log"
  echo "FAIL: the checks-only tree does not configure with those packages hidden"
  exit 1
fi
if ! cmake --build "$tree" -j2 >"$tree.log" 2>&1; then
  tail -n 30 "$tree.log"
  echo "FAIL: the checks-only tree does not build"
  exit 1
fi
rm -f "$tree.log"
status=0
for module in swarm nbody; do
  program=$tree/tests/gpu/velmora-check-$module
  linked=$(ldd "$program" | grep -iE 'libGL|glut|GLEW|boost|libX11' || true)
  if [ ! -x "$program" ] || [ -n "$linked" ]; then
    echo "FAIL: velmora-check-$module missing or linking: $linked"
    status=1
  fi
done
# Nothing but the check programs is built.
others=$(find "$tree" -type f -perm -u+x -name 'velmora-*' ! -name 'velmora-check-*')
if [ -n "$others" ]; then
  echo "FAIL: the checks-only tree built more than the check programs: $others"
  status=1
fi
[ $status -eq 0 ] && echo "PASS: checks-only build without OpenGL, GLUT, GLEW, GoogleTest, Boost or X11"
exit $status
