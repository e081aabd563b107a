// Kernels as people porting CUDA code write them, including the shapes that once made the
// lanes compute wrong bits, crash or hang. Each thread writes out[2 * i] and may write
// out[2 * i + 1], i its index in the grid; counts holds the small integers below.

#include "tests/unit/lanes_ports_kernels.h"

#include <cuda_runtime.h>

#include <cassert>
#include <cstdio>

namespace {

__shared__ float tile[1024];
__shared__ float pingA[1024];
__shared__ float pingB[1024];
__shared__ float buffers[2][1024];
__shared__ int flag;

// Two values that copy each other round a loop every thread runs alike.
__global__ void swapLoop(const float* in, const int* counts, float* out, int) {
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  float a = in[i], b = in[i + 64];
  for (int r = 0; r < counts[0]; ++r) {
    const float t = a;
    a = b;
    b = t;
  }
  out[2 * i] = a - 2.0f * b;
}

// Hillis-Steele inclusive scan of each block, its two buffers swapped by pointer.
__global__ void scanPingPong(const float* in, const int*, float* out, int) {
  const unsigned k = threadIdx.x, i = blockIdx.x * blockDim.x + k;
  pingA[k] = in[i];
  __syncthreads();
  float* src = pingA;
  float* dst = pingB;
  for (unsigned offset = 1; offset < blockDim.x; offset *= 2) {
    dst[k] = k >= offset ? src[k] + src[k - offset] : src[k];
    __syncthreads();
    float* t = src;
    src = dst;
    dst = t;
  }
  out[2 * i] = src[k];
}

// A wave equation on a ring of the block's threads: prev = cur; cur = next; each step.
__global__ void waveEquation(const float* in, const int* counts, float* out, int) {
  const unsigned k = threadIdx.x, i = blockIdx.x * blockDim.x + k, width = blockDim.x;
  float prev = in[i], cur = in[i + 1] * 0.5f;
  for (int s = 0; s < counts[4]; ++s) {
    tile[k] = cur;
    __syncthreads();
    const float left = tile[(k + width - 1) % width], right = tile[(k + 1) % width];
    const float next = 2.0f * cur - prev + 0.25f * (left - 2.0f * cur + right);
    __syncthreads();
    prev = cur;
    cur = next;
  }
  out[2 * i] = cur;
  out[2 * i + 1] = prev;
}

// Two shared buffers chosen by an index that flips each turn.
__global__ void swappedIndices(const float* in, const int* counts, float* out, int) {
  const unsigned k = threadIdx.x, i = blockIdx.x * blockDim.x + k;
  int s = 0;
  buffers[0][k] = in[i];
  __syncthreads();
  for (int r = 0; r < counts[0]; ++r) {
    buffers[1 - s][k] = buffers[s][k] + buffers[s][(k + 1) % blockDim.x] * 0.5f;
    __syncthreads();
    s = 1 - s;
  }
  out[2 * i] = buffers[s][k];
}

// An inner loop only some threads enter, inside a loop all threads run alike, and no
// barrier after it.
__global__ void innerLoopSomeThreads(const float* in, const int* counts, float* out, int) {
  const unsigned k = threadIdx.x, i = blockIdx.x * blockDim.x + k;
  float acc = 0.0f;
  for (int r = 0; r < counts[2]; ++r) {
    if ((k + r) % 2 == 1)
      for (int j = 0; j < counts[3]; ++j) acc = acc + in[j];
    acc = acc + static_cast<float>(r);
  }
  out[2 * i] = acc;
}

// A tiled sum with the barriers at the top of each turn and the work guarded per thread.
__global__ void tiledGuardedSum(const float* in, const int*, float* out, int n) {
  const int k = threadIdx.x, width = blockDim.x, i = blockIdx.x * blockDim.x + threadIdx.x;
  float acc = 0.0f;
  for (int t = 0; t < 2 * width; t += width) {
    __syncthreads();
    tile[k] = t + k < n ? in[t + k] : 0.0f;
    __syncthreads();
    if (i < n)
      for (int j = 0; j < width; ++j) acc += tile[j] * 0.5f;
  }
  if (i < n) out[2 * i] = acc;
}

__constant__ float kCubic[4] = {1.0f, 0.0f, 1.0f, 0.0f};  // x^3 + x

// Newton's method per element, a Horner loop inside, stopping when the step is small.
__global__ void newtonHorner(const float* in, const int* counts, float* out, int) {
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  const float target = 2.0f + fabsf(in[i + 1]) * 3.0f;
  const int terms = threadIdx.x % 2 == 0 ? counts[5] : counts[5] - 2;  // x^3 + x, or x
  float x = 1.0f + fabsf(in[i]);
  bool done = false;
  int turns = 0;
  for (int it = 0; it < 30; ++it) {
    if (!done) {
      float f = 0.0f, df = 0.0f;
      for (int d = 0; d < terms; ++d) {
        df = df * x + f;
        f = f * x + kCubic[d];
      }
      f = f - target;
      const float next = x - f / df;
      done = fabsf(next - x) <= 1e-6f * fabsf(x);
      x = next;
      ++turns;
    }
  }
  out[2 * i] = x;
  out[2 * i + 1] = static_cast<float>(turns);
}

// Double-buffered tiles with one barrier per turn: read one buffer, fill the other. Threads
// past the bound skip the sum over the tile but fill their slots.
__global__ void doubleBufferedTiles(const float* in, const int* counts, float* out, int n) {
  const unsigned k = threadIdx.x, i = blockIdx.x * blockDim.x + k, width = blockDim.x;
  buffers[0][k] = in[i];
  float acc = 0.0f;
  for (int t = 0; t < counts[0]; ++t) {
    __syncthreads();
    const int cur = t & 1;
    if (i < static_cast<unsigned>(n))
      for (unsigned j = 0; j < width; ++j) acc = acc + buffers[cur][(k + j) % width] * 0.5f;
    buffers[1 - cur][k] = in[(i + (t + 1) * 7u) % static_cast<unsigned>(n)];
  }
  out[2 * i] = acc;
}

__device__ __noinline__ int lane() { return threadIdx.x; }

__global__ void calleeReadsThreadIdx(const float* in, const int*, float* out, int) {
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  out[2 * i] = static_cast<float>(lane()) + in[i];
}

// Not a tail call, so the recursion stays a call.
__device__ int sumDown(int d) { return d == 0 ? static_cast<int>(threadIdx.x) : d + 2 * sumDown(d - 1); }

__global__ void recursionReadsThreadIdx(const float*, const int* counts, float* out, int) {
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  out[2 * i] = static_cast<float>(sumDown(counts[4]));
}

__device__ float g_blockValue[64];
__device__ __noinline__ void publish(float v) { g_blockValue[blockIdx.x] = v; }

__global__ void calleeWritesGlobal(const float* in, const int*, float* out, int) {
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  if (threadIdx.x == 0) publish(in[i] * 3.0f);
  __syncthreads();
  out[2 * i] = g_blockValue[blockIdx.x] + in[i];
}

__constant__ float c_table[16] = {0.5f, 1.5f,  -2.0f, 3.25f, 4.0f,  -5.5f,   6.0f,  7.75f,
                                  8.0f, -9.0f, 10.5f, 11.0f, 12.0f, -13.25f, 14.0f, 15.5f};

// Loads that are in bounds only under their guard: one per thread, one for the launch.
__global__ void guardedLoads(const float* in, const int* counts, float* out, int n) {
  const unsigned k = threadIdx.x, i = blockIdx.x * blockDim.x + k;
  const unsigned mine = k % 3 == 0 ? ~0u - k : k % 16;
  float v = 0.0f;
  if (mine < 16) v = c_table[mine];
  const unsigned shared = static_cast<unsigned>(counts[7]);
  float w = 1.0f;
  if (shared != ~0u) w = c_table[shared];
  const unsigned far = k % 2 == 1 ? 0xfffffff0u + k % 8 : i;
  if (far < static_cast<unsigned>(n)) w = w + in[far];
  out[2 * i] = v;
  out[2 * i + 1] = w;
}

// The guard on a launch parameter, as ports pass a table index.
__global__ void guardedByParameter(float* out, unsigned which) {
  float v = 0.0f;
  if (which != ~0u) v = c_table[which];
  out[2 * (blockIdx.x * blockDim.x + threadIdx.x)] = v;
}

constexpr int kPrivate = 2048;  // 8 KB of floats per thread

__global__ void bigPrivateArray(const float* in, const int*, float* out, int n) {
  const unsigned k = threadIdx.x, i = blockIdx.x * blockDim.x + k;
  float mine[kPrivate];
  for (int q = 0; q < kPrivate; ++q) mine[q] = in[(i + q) % static_cast<unsigned>(n)] + static_cast<float>(q);
  out[2 * i] = mine[(k * 7) % kPrivate] + mine[kPrivate - 1 - k % kPrivate];
}

__global__ void bigPrivateAcrossBarrier(const float* in, const int*, float* out, int n) {
  const unsigned k = threadIdx.x, i = blockIdx.x * blockDim.x + k;
  float mine[kPrivate];
  for (int q = 0; q < kPrivate; ++q) mine[q] = in[(i + q) % static_cast<unsigned>(n)] * 0.5f;
  tile[k] = mine[k % kPrivate];
  __syncthreads();
  out[2 * i] = mine[(k * 3 + 1) % kPrivate] + tile[(k + 1) % blockDim.x];
}

__global__ void bigParameter(BigParameter big, float* out) {
  const unsigned k = threadIdx.x, i = blockIdx.x * blockDim.x + k;
  out[2 * i] = big.v[i % kBigParameter] + big.v[(k * 3) % kBigParameter];
}

// min and max of every type CUDA overloads them for, the awkward floats included.
__global__ void minMaxTypes(const float* in, const int*, float* out, int) {
  const unsigned k = threadIdx.x, i = blockIdx.x * blockDim.x + k;
  const float a = in[i], b = in[i + 1];
  const double da = a, db = static_cast<double>(b) * 0.5;
  const float f = min(a, b) + max(a, b) * 2.0f;
  const unsigned long long wide =
      max(3000000000ull * (k % 4), 7ull) - min(1ll << 40, static_cast<long long>(k));
  const unsigned u =
      max(3000000000u + k, 7u) - min(k, 100u) + static_cast<unsigned>(min(-5, static_cast<int>(k)));
  out[2 * i] = f + static_cast<float>(min(da, db) - max(db, 1.5));
  out[2 * i + 1] =
      __uint_as_float((u ^ static_cast<unsigned>(wide) ^ static_cast<unsigned>(wide >> 32)) & 0x3fffffffu);
}

// A write, then a return between two barriers; the threads left fill the tile again.
__global__ void writeThenReturn(const float* in, const int*, float* out, int) {
  const unsigned k = threadIdx.x, i = blockIdx.x * blockDim.x + k, width = blockDim.x;
  tile[k] = in[i];
  __syncthreads();
  const float first = tile[(k + 1) % width];
  if (k % 3 == 1) {
    out[2 * i] = first;
    return;
  }
  __syncthreads();
  tile[k] = first * 2.0f;
  __syncthreads();
  out[2 * i] = tile[(k + 2) % width] + first;
}

// An assert and a printf on a path no thread takes.
__global__ void coldAssertAndPrintf(const float* in, const int* counts, float* out, [[maybe_unused]] int n) {
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  assert(n > 0);
  const float v = in[i];
  if (v > 1e30f) printf("huge input %f at %u\n", static_cast<double>(v), i);
  out[2 * i] = v * static_cast<float>(counts[0]);
}

// Iterates until thread 0, after a barrier, finds every value converged and says so in a
// shared flag every thread reads after the next barrier.
__global__ void convergenceFlag(const float* in, const int*, float* out, int) {
  const unsigned k = threadIdx.x, i = blockIdx.x * blockDim.x + k;
  float x = in[i] * 4.0f;
  int it = 0;
  for (; it < 64; ++it) {
    x = x * 0.5f + 0.5f;
    tile[k] = x;
    __syncthreads();
    if (k == 0) {
      float worst = 0.0f;
      for (unsigned j = 0; j < blockDim.x; ++j) worst = fmaxf(worst, fabsf(tile[j] - 1.0f));
      flag = worst < 1e-3f;
    }
    __syncthreads();
    if (flag) break;
  }
  out[2 * i] = x;
  out[2 * i + 1] = static_cast<float>(it);
}

// A block-stride loop with barriers: every thread runs it reps times.
__global__ void strideLoopBarriers(const float* in, const int* counts, float* out, int n) {
  const unsigned k = threadIdx.x, i = blockIdx.x * blockDim.x + k;
  float acc = 0.0f;
  for (unsigned j = k; j < static_cast<unsigned>(counts[0]) * blockDim.x; j += blockDim.x) {
    tile[k] = in[(j + blockIdx.x) % static_cast<unsigned>(n)];
    __syncthreads();
    acc = acc + tile[(k + 1) % blockDim.x];
    __syncthreads();
  }
  out[2 * i] = acc;
}

// The barrier loop's trip count read through an int pointer beside the float data.
__global__ void tripCountThroughIntPointer(const float* in, const int* counts, float* out, int) {
  const unsigned k = threadIdx.x, i = blockIdx.x * blockDim.x + k;
  float acc = in[i];
  for (int r = 0; r < counts[4]; ++r) {
    tile[k] = acc;
    __syncthreads();
    acc = acc + tile[(k + static_cast<unsigned>(r)) % blockDim.x] * 0.25f;
    __syncthreads();
  }
  out[2 * i] = acc;
}

__global__ void barrierVotes(const float* in, const int*, float* out, int) {
  const unsigned k = threadIdx.x, i = blockIdx.x * blockDim.x + k;
  const int count = __syncthreads_count(in[i] > 0.0f);
  const int all = __syncthreads_and(in[i] > -1.0f);
  const int any = __syncthreads_or(k == blockDim.x - 1 && in[i] > 0.5f);
  out[2 * i] = static_cast<float>(count);
  out[2 * i + 1] = static_cast<float>(all * 2 + any);
}

template <auto Kernel>
hostgpu::Path launch(dim3 grid, dim3 block, const float* in, const int* counts, float* out, int n) {
  launchKernel<Kernel>(grid, block, in, counts, out, n);
  cudaDeviceSynchronize();
  return hostgpu::lastLaunchPath();
}

template <auto>
hostgpu::Path launchBigParameter(dim3 grid, dim3 block, const float*, const int*, float* out, int) {
  BigParameter big;
  for (int q = 0; q < kBigParameter; ++q) big.v[q] = bigParameterValue(q);
  launchKernel<bigParameter>(grid, block, big, out);
  cudaDeviceSynchronize();
  return hostgpu::lastLaunchPath();
}

template <auto>
hostgpu::Path launchGuardedByParameter(dim3 grid, dim3 block, const float*, const int*, float* out, int) {
  launchKernel<guardedByParameter>(grid, block, out, ~0u);
  cudaDeviceSynchronize();
  return hostgpu::lastLaunchPath();
}

}  // namespace

#define PORT(kernel, launcher) \
  { #kernel, launcher < kernel> }
const PortLauncher kPortLaunchers[] = {
    PORT(swapLoop, launch),
    PORT(scanPingPong, launch),
    PORT(waveEquation, launch),
    PORT(swappedIndices, launch),
    PORT(innerLoopSomeThreads, launch),
    PORT(tiledGuardedSum, launch),
    PORT(newtonHorner, launch),
    PORT(doubleBufferedTiles, launch),
    PORT(calleeReadsThreadIdx, launch),
    PORT(recursionReadsThreadIdx, launch),
    PORT(calleeWritesGlobal, launch),
    PORT(guardedLoads, launch),
    PORT(guardedByParameter, launchGuardedByParameter),
    PORT(bigPrivateArray, launch),
    PORT(bigPrivateAcrossBarrier, launch),
    PORT(bigParameter, launchBigParameter),
    PORT(minMaxTypes, launch),
    PORT(writeThenReturn, launch),
    PORT(coldAssertAndPrintf, launch),
    PORT(convergenceFlag, launch),
    PORT(strideLoopBarriers, launch),
    PORT(tripCountThroughIntPointer, launch),
    PORT(barrierVotes, launch),
};
const int kPortLauncherCount = sizeof kPortLaunchers / sizeof kPortLaunchers[0];
