// The host runtime has no device clock to time kernels with; `time` is the cuda build's.
#include <cstdio>

#include "tests/gpu/check.h"

int timeKernels(const Module&, const std::vector<Case>&) {
  std::printf("SKIP  time: this is the host runtime build; kernel timings need the cuda build\n");
  return 2;
}
