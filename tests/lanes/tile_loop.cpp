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
// Private values that live across a cut get a slot per thread.
// CHECK: alloca [1024 x float]
// CHECK: %lanes.state = alloca [1024 x i32]
// CHECK: lanes.dispatch:
// CHECK-NEXT: %lanes.next = phi i32
// CHECK-NEXT: switch i32 %lanes.next, label %lanes.return [
// CHECK-NEXT: i32 {{[0-9]+}}, label %lanes.pre.s
// CHECK-NEXT: i32 {{[0-9]+}}, label %lanes.pre.s
// CHECK-NEXT: i32 {{[0-9]+}}, label %lanes.pre.s
// A uniform value read once before a thread loop, from the first thread waiting there.
// CHECK: lanes.first.s{{[0-9]+}}:
// CHECK: .block = load i32
// No barrier call is left in the runner.
// CHECK-NOT: call void @_ZN7hostgpu11syncthreadsEv
// CHECK: {{^}}}
