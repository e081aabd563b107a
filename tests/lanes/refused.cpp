// clang-format off
// What the pass cannot prove right it leaves alone, saying why, naming the kernel and the
// line at fault: the runner keeps answering 0 to the width-0 query, its launches take the
// plain loop and fibers, and its code is exactly what it was (UNCHANGED: the output equals
// opt's without the pass).
// PASSES: hostgpu-lanes
// UNCHANGED
#include <gpu_launch.h>

__shared__ float tile[64];

// Only the first 16 threads meet the barrier.
__global__ void partialBarrier(float* data) {
  const int k = threadIdx.x;
  tile[k] = data[k];
  if (k < 16) __syncthreads();
  data[k] = tile[63 - k];
}
template int hostgpu::runLanes<partialBarrier, std::tuple<float*>>(const void*, unsigned);
// CHECK-DAG: refused.cpp:[[@LINE-4]]:{{[0-9]+}}: partialBarrier: left to fibers: a barrier only some threads reach (line [[@LINE-4]])

// Threads meet the barrier a different number of times.
__global__ void varyingTurns(float* data) {
  const int k = threadIdx.x;
  float v = data[k];
  for (int r = 0; r < k; ++r) {
    __syncthreads();
    v = v * 0.5f;
  }
  data[k] = v;
}
template int hostgpu::runLanes<varyingTurns, std::tuple<float*>>(const void*, unsigned);
// CHECK-DAG: refused.cpp:[[@LINE-6]]:{{[0-9]+}}: varyingTurns: left to fibers: a barrier in a loop whose turns differ between threads (line [[@LINE-6]])

// A loop left by some threads at a turn where the others go on: its turns differ too,
// though the test that leaves is the same for all.
__global__ void exitOnlySomeReach(float* data, int stop) {
  const int k = threadIdx.x;
  float v = data[k];
  for (int r = 0; r < 8; ++r) {
    if (k < 4 && r == stop) break;
    __syncthreads();
    v = v + tile[(k + r) % 64];
  }
  data[k] = v;
}
template int hostgpu::runLanes<exitOnlySomeReach, std::tuple<float*, int>>(const void*, unsigned);
// CHECK-DAG: exitOnlySomeReach: left to fibers: a barrier only some threads reach

// Threads that return early meet a barrier on their way out while the others meet another.
__global__ void barrierOnBothSides(float* data) {
  const int k = threadIdx.x;
  if (k < 8) {
    __syncthreads();
    data[k] = tile[k];
    return;
  }
  tile[k] = data[k];
  __syncthreads();
  data[k] = tile[k - 8];
}
template int hostgpu::runLanes<barrierOnBothSides, std::tuple<float*>>(const void*, unsigned);
// CHECK-DAG: barrierOnBothSides: left to fibers: a barrier only some threads reach

// A call the pass cannot see into might hold a barrier or read threadIdx.
float opaque(float);
__global__ void unknownCall(float* data) { data[threadIdx.x] = opaque(data[threadIdx.x]); }
template int hostgpu::runLanes<unknownCall, std::tuple<float*>>(const void*, unsigned);
// CHECK-DAG: refused.cpp:[[@LINE-2]]:{{[0-9]+}}: unknownCall: left to fibers: call to opaque, which the pass cannot see into (line [[@LINE-2]])

// A helper kept out of line that reads threadIdx: the lanes never set it.
__device__ __attribute__((noinline)) int lane() { return threadIdx.x; }
__global__ void calleeReadsThreadIdx(float* out) { out[threadIdx.x] = static_cast<float>(lane()); }
template int hostgpu::runLanes<calleeReadsThreadIdx, std::tuple<float*>>(const void*, unsigned);
// CHECK-DAG: refused.cpp:[[@LINE-2]]:{{[0-9]+}}: calleeReadsThreadIdx: left to fibers: a call reaches lane, which reads threadIdx (line [[@LINE-2]])

// The same two calls deep.
__device__ __attribute__((noinline)) int laneTwice() { return 2 * lane(); }
__global__ void calleeCallsReader(float* out) { out[blockIdx.x] = static_cast<float>(laneTwice()); }
template int hostgpu::runLanes<calleeCallsReader, std::tuple<float*>>(const void*, unsigned);
// CHECK-DAG: refused.cpp:[[@LINE-2]]:{{[0-9]+}}: calleeCallsReader: left to fibers: a call reaches lane, which reads threadIdx (line [[@LINE-2]])

// A helper kept out of line that holds a barrier.
__device__ __attribute__((noinline)) void fence(float* data) {
  __syncthreads();
  data[0] = 1.0f;
}
__global__ void calleeMeetsBarrier(float* data) {
  data[threadIdx.x + 1] = 2.0f;
  fence(data);
}
template int hostgpu::runLanes<calleeMeetsBarrier, std::tuple<float*>>(const void*, unsigned);
// CHECK-DAG: refused.cpp:[[@LINE-3]]:{{[0-9]+}}: calleeMeetsBarrier: left to fibers: call to fence, which reaches a barrier (line [[@LINE-3]])

// Atomics, in the kernel or in what it calls: their order differs between the paths.
__global__ void atomics(int* count) { __atomic_fetch_add(count, 1, __ATOMIC_RELAXED); }
template int hostgpu::runLanes<atomics, std::tuple<int*>>(const void*, unsigned);
// CHECK-DAG: refused.cpp:[[@LINE-2]]:{{[0-9]+}}: atomics: left to fibers: atomics (line [[@LINE-2]])
__device__ __attribute__((noinline)) void bump(int* count) { __atomic_fetch_add(count, 1, __ATOMIC_RELAXED); }
__global__ void calleeAtomics(int* count) { bump(count + blockIdx.x); }
template int hostgpu::runLanes<calleeAtomics, std::tuple<int*>>(const void*, unsigned);
// CHECK-DAG: calleeAtomics: left to fibers: call to bump, which uses atomics

// A call through a pointer.
__global__ void indirect(float* data, float (*f)(float)) { data[threadIdx.x] = f(data[threadIdx.x]); }
template int hostgpu::runLanes<indirect, std::tuple<float*, float (*)(float)>>(const void*, unsigned);
// CHECK-DAG: refused.cpp:[[@LINE-2]]:{{[0-9]+}}: indirect: left to fibers: an indirect call (line [[@LINE-2]])

// More private memory than the lanes keep per thread (1024 bytes), and one whose size
// is known only at run time.
__global__ void largePrivate(const float* in, float* out, int n) {
  float buf[512];
  for (int j = 0; j < 512; ++j) buf[j] = in[(j + threadIdx.x) % 64];
  float s = 0.0f;
  for (int j = 0; j < n; ++j) s = s + buf[(j * 7 + threadIdx.x) % 512];
  out[threadIdx.x] = s;
}
template int hostgpu::runLanes<largePrivate, std::tuple<const float*, float*, int>>(const void*, unsigned);
// CHECK-DAG: refused.cpp:[[@LINE-7]]:{{[0-9]+}}: largePrivate: left to fibers: more than 1024 bytes of private memory per thread (line [[@LINE-7]])
__global__ void sizedAtRunTime(const float* in, float* out, int n) {
  float* buf = static_cast<float*>(__builtin_alloca(n * sizeof(float)));
  for (int j = 0; j < n; ++j) buf[j] = in[(j + threadIdx.x) % 64];
  out[threadIdx.x] = buf[n / 2];
}
template int hostgpu::runLanes<sizedAtRunTime, std::tuple<const float*, float*, int>>(const void*, unsigned);
// CHECK-DAG: refused.cpp:[[@LINE-5]]:{{[0-9]+}}: sizedAtRunTime: left to fibers: variable-sized private array (line [[@LINE-5]])

// threadIdx as a whole, or indexed.
__global__ void wholeThreadIdx(float* out, int j) { out[threadIdx.x] = static_cast<float>((&threadIdx.x)[j]); }
template int hostgpu::runLanes<wholeThreadIdx, std::tuple<float*, int>>(const void*, unsigned);
// CHECK-DAG: refused.cpp:[[@LINE-2]]:{{[0-9]+}}: wholeThreadIdx: left to fibers: threadIdx indexed by a variable (line [[@LINE-2]])

// A loop entered in the middle.
__global__ void irreducible(float* data, int n) {
  int j = 0;
  if (threadIdx.x % 2 == 0) goto middle;
top:
  data[j] = data[j] + 1.0f;
middle:
  if (++j < n) goto top;
  data[threadIdx.x] = static_cast<float>(j);
}
template int hostgpu::runLanes<irreducible, std::tuple<float*, int>>(const void*, unsigned);
// CHECK-DAG: irreducible: left to fibers: irreducible control flow

// Declined after the small copies were taken apart for the vectoriser: the float4 copy
// stays as it was.
__global__ void declinedCopy(const float4* in, float4* out) {
  out[threadIdx.x] = in[threadIdx.x];
  out[threadIdx.x + 64].x = opaque(in[threadIdx.x].y);
}
template int hostgpu::runLanes<declinedCopy, std::tuple<const float4*, float4*>>(const void*, unsigned);
// CHECK-DAG: declinedCopy: left to fibers: call to opaque

// CHECK-NOT: threads run as lanes
// CHECK-NOT: lanes.dispatch
// CHECK-NOT: ret i32 1
