#include "bench/tile_passes.h"

#include <cuda_runtime.h>
#include <gpu_launch.h>

#include "common/launch.h"
#include "nbody/velmoracuda.h"

__shared__ float4 shPassTile[kTile];

__global__ void tilePassesOnly(const float4* positions, float* sink, int n) {
  const int k = threadIdx.x;
  const int width = blockDim.x;
  float seen = 0.0f;
  for (int t = 0; t < n; t += width) {
    if (t + k < n) shPassTile[k] = positions[t + k];
    __syncthreads();
    seen = seen + shPassTile[(k + 1) % width].x;  // a neighbour's slot: the fill must happen
    __syncthreads();
  }
  sink[blockIdx.x * blockDim.x + threadIdx.x] = seen;
}

cudaError_t launchTilePassesOnly(const float4* positions, float* sink, int n) {
  return waitForLaunch(
      launchKernel<tilePassesOnly>(dim3(blocksFor(n, kTile)), dim3(kTile), positions, sink, n));
}
