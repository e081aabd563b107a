// The host runtime has no driver, device clock or OpenGL interop to report on; those modes
// belong to the cuda build.
#include <cstdio>
#include <string>

#include "tests/gpu/check.h"

namespace {
int notHere(const char* mode) {
  std::printf("SKIP  %s: this is the host runtime build; it needs the cuda build\n", mode);
  return 2;
}
}  // namespace

std::string runtimeDescription() { return "host runtime (CPU threads)"; }
int describeDevices() { return notHere("info"); }
int timeKernels(const Module&, const std::vector<Case>&) { return notHere("time"); }
int timeInterop(const Module&, const std::vector<Case>&) { return notHere("time-interop"); }
int describeGL() { return notHere("gl-info"); }
int pressKey(const std::string&, const std::string&) { return notHere("press"); }
