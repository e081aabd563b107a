// clang-format off
// What the pass cannot prove right it leaves alone, saying why: the runner keeps answering
// 0 to the width-0 query, and its launches take the plain loop and fibers.
// PASSES: hostgpu-lanes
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

// A call the pass cannot see into might hold a barrier.
float opaque(float);
__global__ void unknownCall(float* data) { data[threadIdx.x] = opaque(data[threadIdx.x]); }
template int hostgpu::runLanes<unknownCall, std::tuple<float*>>(const void*, unsigned);

// CHECK-DAG: remark: {{.*}}left to fibers: a barrier only some threads reach
// CHECK-DAG: remark: {{.*}}left to fibers: a barrier in a loop whose turns differ between threads
// CHECK-DAG: remark: {{.*}}left to fibers: call to _Z6opaquef, which might reach a barrier
// CHECK-NOT: lanes.dispatch
// CHECK-NOT: ret i32 1
