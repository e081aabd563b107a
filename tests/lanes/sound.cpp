// clang-format off
// Kernels the pass takes, in the forms that decide whether the lanes give the fibers'
// bits.
// PASSES: hostgpu-lanes
#include <gpu_launch.h>
// CHECK-DAG: remark: {{.*}}innerLoopSomeThreads: threads run as lanes
// CHECK-DAG: remark: {{.*}}innerLoopThenBarrier: threads run as lanes
// CHECK-DAG: remark: {{.*}}guardedConstant: threads run as lanes
// CHECK-DAG: remark: {{.*}}calleeWritesGlobal: threads run as lanes

__shared__ float tile[1024];

// An inner loop only odd threads enter, and no barrier before the outer loop's next turn:
// a thread that skips it may store the next turn's counter while others still count this
// one, so the outer counter is kept per thread.
__global__ void innerLoopSomeThreads(const float* in, float* out, int reps, int m) {
  const int k = threadIdx.x;
  float acc = 0.0f;
  for (int r = 0; r < reps; ++r) {
    if ((k + r) % 2 == 1)
      for (int j = 0; j < m; ++j) acc = acc + in[j];
    acc = acc + static_cast<float>(r);
  }
  out[k] = acc;
}
template int hostgpu::runLanes<innerLoopSomeThreads, std::tuple<const float*, float*, int, int>>(const void*, unsigned);
// CHECK-LABEL: define {{.*}}runLanes{{.*}}innerLoopSomeThreads
// The optimiser made a copy of the loops for m > 0 (".us"): there the counter has lane
// slots and no block-wide one.
// CHECK-NOT: %r.{{[0-9]+}}.us.i.slot.here = alloca
// CHECK: %r.{{[0-9]+}}.us.i.slot.lanes = alloca
// CHECK-NOT: %r.{{[0-9]+}}.us.i.slot.here = alloca
// CHECK: ret i32 1

// The same with a barrier at the end of each turn: nobody starts the next turn before all
// have finished this one, and the counter is kept once for the threads running together.
__global__ void innerLoopThenBarrier(const float* in, float* out, int reps, int m) {
  const int k = threadIdx.x;
  float acc = 0.0f;
  for (int r = 0; r < reps; ++r) {
    if ((k + r) % 2 == 1)
      for (int j = 0; j < m; ++j) acc = acc + in[j];
    tile[k] = acc;
    __syncthreads();
    acc = acc + tile[(k + 1) % blockDim.x] * static_cast<float>(r);
    __syncthreads();
  }
  out[k] = acc;
}
template int hostgpu::runLanes<innerLoopThenBarrier, std::tuple<const float*, float*, int, int>>(const void*, unsigned);
// CHECK-LABEL: define {{.*}}runLanes{{.*}}innerLoopThenBarrier
// CHECK: %r.{{[0-9]+}}.i.slot.here = alloca
// CHECK: ret i32 1

// A load under a guard stays under it where it could fault without the guard.
__constant__ float c_table[16];
__global__ void guardedConstant(float* out, unsigned which) {
  float v = 0.0f;
  if (which != ~0u) v = c_table[which];
  out[threadIdx.x] = v;
}
template int hostgpu::runLanes<guardedConstant, std::tuple<float*, unsigned>>(const void*, unsigned);
// CHECK-LABEL: define {{.*}}runLanes{{.*}}guardedConstant
// CHECK: lanes.entry:
// CHECK-NOT: load float
// CHECK: lanes.return:
// CHECK: if.then.i.s{{[0-9]+}}:
// CHECK-NEXT: load float, ptr %arrayidx.i

// A variable a helper kept out of line writes is not read once for the block ahead of
// the call.
__device__ float g_value;
__device__ __attribute__((noinline)) void publish(float v) { g_value = v; }
__global__ void calleeWritesGlobal(const float* in, float* out) {
  if (threadIdx.x == 0) publish(in[0] * 3.0f);
  __syncthreads();
  out[threadIdx.x] = g_value;
}
template int hostgpu::runLanes<calleeWritesGlobal, std::tuple<const float*, float*>>(const void*, unsigned);
// CHECK-LABEL: define {{.*}}runLanes{{.*}}calleeWritesGlobal
// CHECK: lanes.entry:
// CHECK-NOT: @g_value
// CHECK: lanes.return:
// CHECK: call void @_Z7publishf
// CHECK: load float, ptr @g_value
