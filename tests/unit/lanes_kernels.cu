#include "tests/unit/lanes_kernels.h"

#include <cuda_runtime.h>

namespace {

__shared__ float tile[1024];

// Every thread sums the slots of its right-hand neighbour over all tiles.
__global__ void tileSums(const float* in, float* out, int n) {
  const int k = threadIdx.x;
  const int width = blockDim.x;
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  float sum = 0.0f;
  for (int t = 0; t < n; t += width) {
    tile[k] = t + k < n ? in[t + k] : 0.0f;
    __syncthreads();
    sum = sum + tile[(k + 1) % width];
    __syncthreads();
  }
  if (i < n) out[i] = sum;
}

// Threads past the end leave before the barrier; the rest read their left neighbour,
// which is always still there.
__global__ void returnBeforeBarrier(const float* in, float* out, int n) {
  const int k = threadIdx.x;
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  tile[k] = in[i] * 2.0f;
  __syncthreads();
  out[i] = tile[k] + (k > 0 ? tile[k - 1] : 0.0f);
}

// All threads fill the tile; those past the end leave after the barrier.
__global__ void returnAfterBarrier(const float* in, float* out, int n) {
  const int k = threadIdx.x;
  const int width = blockDim.x;
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  tile[k] = i < n ? in[i] : -1.0f;
  __syncthreads();
  if (i >= n) return;
  out[i] = tile[(k + 1) % width];
}

// As the tiled n-body kernel: threads without an element fill slots and meet every
// barrier, but skip the work between; the work is a loop every working thread runs alike.
__global__ void idleThreadsInTiles(const float* in, float* out, int n) {
  const int k = threadIdx.x;
  const int width = blockDim.x;
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  const bool hasWork = i < n;
  const float mine = hasWork ? in[i] : 0.0f;
  float acc = 0.0f;
  for (int t = 0; t < n; t += width) {
    if (t + k < n) tile[k] = in[t + k];
    __syncthreads();
    if (hasWork) {
      const int m = min(width, n - t);
      for (int j = 0; j < m; ++j) acc = acc + tile[j] * mine;
    }
    __syncthreads();
  }
  if (!hasWork) return;
  out[i] = acc;
}

// Each block reversed through shared memory: thread k reads what thread width-1-k wrote.
__global__ void reverseBlock(const float* in, float* out, int n) {
  const int k = threadIdx.x;
  const int width = blockDim.x;
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  tile[k] = i < n ? in[i] : 0.0f;
  __syncthreads();
  const int from = blockIdx.x * blockDim.x + (width - 1 - k);
  if (i < n && from < n)
    out[i] = tile[width - 1 - k];
  else if (i < n)
    out[i] = -1.0f;
}

__device__ float neighbourSum(float mine, int k, int width) {
  tile[k] = mine;
  __syncthreads();
  const float sum = tile[(k + 1) % width] + tile[(k + width - 1) % width];
  __syncthreads();
  return sum;
}

__global__ void helperWithBarrier(const float* in, float* out, int n) {
  const int k = threadIdx.x;
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  const float once = neighbourSum(i < n ? in[i] : 0.0f, k, blockDim.x);
  const float twice = neighbourSum(once, k, blockDim.x);
  if (i < n) out[i] = twice;
}

// A private array the thread indexes by its own number lives across the barrier: each
// thread must find its own elements after it, whichever group of threads it ran in.
__global__ void privateAcrossBarrier(const float* in, float* out, int n) {
  const int k = threadIdx.x;
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  const float v = i < n ? in[i] : 0.0f;
  float mine[4];
  for (int r = 0; r < 4; ++r) mine[r] = v * static_cast<float>(r + 1);
  tile[k] = mine[k % 4];
  __syncthreads();
  const float next = tile[(k + 1) % blockDim.x];
  if (i < n) out[i] = mine[(k + 1) % 4] + next;
}

// Threads meet a different number of barriers: beyond what the pass can prove, so it
// stays on fibers. Nothing is shared, so the result does not depend on the order.
__global__ void varyingBarrierLoop(const float* in, float* out, int n) {
  const int k = threadIdx.x;
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  float v = i < n ? in[i] : 0.0f;
  for (int r = 0; r < k % 3; ++r) {
    __syncthreads();
    v = v + 1.0f;
  }
  if (i < n) out[i] = v;
}

// Threads from a bound below n on leave at once, so that some blocks are partly filled
// and later ones wholly past the bound.
__global__ void returnPastHalf(const float* in, float* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n / 2 - static_cast<int>(blockDim.x)) return;
  out[i] = in[i] * 3.0f;
}

// The same test written the other way round, against a bound that is below zero for every
// width but 1: no thread of any block goes on there.
__global__ void returnPastNegative(const float* in, float* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (n - 3 * static_cast<int>(blockDim.x) < i) return;
  out[i] = in[i] + 0.5f;
}

// An unsigned index against an unsigned bound.
__global__ void returnPastThird(const float* in, float* out, int n) {
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= static_cast<unsigned>(n) / 3u) return;
  out[i] = in[i] - 1.0f;
}

template <auto Kernel>
hostgpu::Path launch(const float* in, float* out, int n, int width) {
  const unsigned blocks = (n + width - 1) / width;
  launchKernel<Kernel>(dim3(blocks), dim3(width), in, out, n);
  cudaDeviceSynchronize();
  return hostgpu::lastLaunchPath();
}

}  // namespace

hostgpu::Path launchTileSums(const float* in, float* out, int n, int width) {
  return launch<tileSums>(in, out, n, width);
}
hostgpu::Path launchReturnBeforeBarrier(const float* in, float* out, int n, int width) {
  return launch<returnBeforeBarrier>(in, out, n, width);
}
hostgpu::Path launchReturnAfterBarrier(const float* in, float* out, int n, int width) {
  return launch<returnAfterBarrier>(in, out, n, width);
}
hostgpu::Path launchIdleThreadsInTiles(const float* in, float* out, int n, int width) {
  return launch<idleThreadsInTiles>(in, out, n, width);
}
hostgpu::Path launchReverseBlock(const float* in, float* out, int n, int width) {
  return launch<reverseBlock>(in, out, n, width);
}
hostgpu::Path launchHelperWithBarrier(const float* in, float* out, int n, int width) {
  return launch<helperWithBarrier>(in, out, n, width);
}
hostgpu::Path launchPrivateAcrossBarrier(const float* in, float* out, int n, int width) {
  return launch<privateAcrossBarrier>(in, out, n, width);
}
hostgpu::Path launchVaryingBarrierLoop(const float* in, float* out, int n, int width) {
  return launch<varyingBarrierLoop>(in, out, n, width);
}
hostgpu::Path launchReturnPastHalf(const float* in, float* out, int n, int width) {
  return launch<returnPastHalf>(in, out, n, width);
}
hostgpu::Path launchReturnPastNegative(const float* in, float* out, int n, int width) {
  return launch<returnPastNegative>(in, out, n, width);
}
hostgpu::Path launchReturnPastThird(const float* in, float* out, int n, int width) {
  return launch<returnPastThird>(in, out, n, width);
}
