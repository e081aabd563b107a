// Two kernels with a fault each, which the sanitizer trees must report: an off-by-one store
// past the end of device memory, and blocks that write the same words.
#include "tests/sanitizer/faults.h"

#include <cuda_runtime.h>

namespace {

// Thread n stores one element past the end of an n-element array.
__global__ void offByOneStore(float* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i > n) return;
  out[i] = static_cast<float>(i) * 0.5f;
}

// Every block writes the same `width` words, with no ordering between blocks.
__global__ void sameWordsEveryBlock(float* out, int rounds) {
  float v = static_cast<float>(blockIdx.x);
  for (int k = 0; k < rounds; ++k) v = v * 0.5f + static_cast<float>(k);  // keeps blocks overlapping
  out[threadIdx.x] = v;
}

}  // namespace

hostgpu::Path launchOffByOneStore(float* out, int n, int width) {
  launchKernel<offByOneStore>(dim3((n + width) / width), dim3(width), out, n);
  cudaDeviceSynchronize();
  return hostgpu::lastLaunchPath();
}

hostgpu::Path launchSameWordsEveryBlock(float* out, int blocks, int width) {
  launchKernel<sameWordsEveryBlock>(dim3(blocks), dim3(width), out, 2000);
  cudaDeviceSynchronize();
  return hostgpu::lastLaunchPath();
}
