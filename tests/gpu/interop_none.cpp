// The kernel-checks-only build has no OpenGL: the interop modes say so.
#include <cstdio>
#include <string>

#include "tests/gpu/check.h"

int timeInterop(const Module& m, const std::vector<Case>&) {
  std::printf("SKIP  %s interop timing: built with VELMORA_KERNEL_CHECKS_ONLY, without OpenGL\n", m.name);
  return 2;
}

int describeGL() {
  std::printf("SKIP  gl-info: built with VELMORA_KERNEL_CHECKS_ONLY, without OpenGL\n");
  return 2;
}

int pressKey(const std::string&, const std::string&) {
  std::printf("SKIP  press: built with VELMORA_KERNEL_CHECKS_ONLY, without X\n");
  return 2;
}
