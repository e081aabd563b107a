// sanitizer_faults off-by-one|race: first a launch of the faulty kernel that stays clean
// (one element of slack, one block), whose path is printed, then the faulty one. Run in the
// sanitizer trees, which must stop it with their report (caught.sh checks both).
#include <cuda_runtime.h>

#include <cstdio>
#include <cstring>

#include "tests/sanitizer/faults.h"

int main(int argc, char** argv) {
  const char* which = argc == 2 ? argv[1] : "";
  // A multiple of 256 bytes: the runtime rounds allocations up to that, and any slack would
  // hide the store past the end.
  const int n = 1024;
  const int width = 64;
  float* out = nullptr;
  if (cudaMalloc(&out, n * sizeof(float)) != cudaSuccess) return 1;
  hostgpu::Path path;
  if (std::strcmp(which, "off-by-one") == 0) {
    path = launchOffByOneStore(out, n - 1, width);
    std::printf("path %s\n", hostgpu::pathName(path));
    std::fflush(stdout);
    launchOffByOneStore(out, n, width);
  } else if (std::strcmp(which, "race") == 0) {
    path = launchSameWordsEveryBlock(out, 1, width);
    std::printf("path %s\n", hostgpu::pathName(path));
    std::fflush(stdout);
    for (int i = 0; i < 20; ++i) launchSameWordsEveryBlock(out, 64, width);
  } else {
    std::fprintf(stderr, "usage: sanitizer_faults off-by-one|race\n");
    return 2;
  }
  cudaFree(out);
  std::printf("finished without a report\n");
  return 0;
}
