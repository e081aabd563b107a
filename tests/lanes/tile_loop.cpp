// clang-format off
// Barriers inside a loop every thread runs alike, and a loop inside that only the threads
// with work enter: cuts at both barriers and at both loops' heads and exits, one thread
// loop per piece, the dispatcher picking the next state. The tile counter is the same for
// every thread: it is read once per piece, not once per thread.
// PASSES: hostgpu-lanes
#include <gpu_launch.h>

__shared__ float tile[64];

__global__ void tileSums(const float* in, float* out, int n) {
  const int k = threadIdx.x;
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  float sum = 0.0f;
  for (int t = 0; t < n; t += blockDim.x) {
    tile[k] = in[t + k];
    __syncthreads();
    if (i < n)
      for (int j = 0; j < 64; j += 1 + (t & 1)) sum = sum + tile[j];
    __syncthreads();
  }
  if (i < n) out[i] = sum;
}
template int hostgpu::runLanes<tileSums, std::tuple<const float*, float*, int>>(const void*, unsigned);

// CHECK: remark: {{.*}}threads run as lanes: 2 barriers, {{[2-9]}} loops all threads leave alike
// CHECK-LABEL: define {{.*}}runLanes
// The tile counter is the same for every thread: one value for the running chunk, kept
// per chunk while the block waits at a barrier.
// CHECK: %t.{{.*}}.slot.here = alloca i32
// CHECK: .slot.chunks = alloca [128 x i32]
// The sum differs between threads: a slot per lane of the chunk, per thread at a barrier.
// CHECK: %sum.{{.*}}.slot.lanes = alloca [8 x float]
// CHECK: %sum.{{.*}}.slot.block = alloca [1024 x float]
// CHECK: %lanes.state = alloca [8 x i32]
// CHECK: %lanes.blockstate = alloca [1024 x i32]
// CHECK: lanes.dispatch:
// CHECK-NEXT: %lanes.next = phi i32
// CHECK-NEXT: switch i32 %lanes.next, label %lanes.chunk.end [
// CHECK-NEXT: i32 {{[0-9]+}}, label %lanes.pre.s
// CHECK-NEXT: i32 {{[0-9]+}}, label %lanes.pre.s
// CHECK-NEXT: i32 {{[0-9]+}}, label %lanes.pre.s
// Chunks of eight threads (this runner is built for SSE), each run until all its threads
// finish or wait at a barrier.
// CHECK: lanes.chunk:
// CHECK: %lanes.base = mul nuw i32 %lanes.c, 8
// A uniform value read once before a thread loop.
// CHECK: %t.{{.*}}.block = load i32, ptr %t.{{.*}}.slot.here
// CHECK-NEXT: and i32 %t.{{.*}}.block, 1
// A thread loop runs the eight lanes of the chunk; the sum is read at its top and
// written at its end whatever path the thread took.
// CHECK: lanes.loop.s{{[0-9]+}}:
// CHECK: .old = load float
// CHECK: lanes.latch.s{{[0-9]+}}:
// CHECK: icmp ult i32 %{{[0-9]+}}, 8
// No barrier call is left in the runner.
// CHECK-NOT: call void @_ZN7hostgpu11syncthreadsEv
// CHECK: {{^}}}
