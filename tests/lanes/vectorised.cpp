// clang-format off
// The thread loops reach the loop vectoriser in a form it takes: the tiled pair terms of
// the threads of a chunk are formed side by side, one vector's worth: eight threads in the
// AVX2 runner, sixteen in the AVX-512 one, in the source's order per thread (no fast-math
// flags appear).
// PASSES: hostgpu-lanes,loop-vectorize
#include <gpu_launch.h>

__shared__ float4 tile[64];

__global__ void pairs(const float4* in, float* out, int n) {
  const int k = threadIdx.x;
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  const float4 p = in[i < n ? i : n - 1];
  float acc = 0.0f;
  for (int t = 0; t < n; t += blockDim.x) {
    if (t + k < n) tile[k] = in[t + k];
    __syncthreads();
    const int m = min(blockDim.x, n - t);
    for (int j = 0; j < m; ++j) {
      const float dx = tile[j].x - p.x;
      acc = acc + dx / std::sqrt(dx * dx + 0.01f);
    }
    __syncthreads();
  }
  if (i < n) out[i] = acc;
}
template int hostgpu::runLanesAvx2<pairs, std::tuple<const float4*, float*, int>>(const void*, unsigned);
template int hostgpu::runLanesAvx512<pairs, std::tuple<const float4*, float*, int>>(const void*, unsigned);

// CHECK: remark: {{.*}}threads run as lanes
// CHECK-LABEL: define {{.*}}runLanesAvx2
// CHECK: %lanes.state = alloca [8 x i32]
// CHECK: lanes.dispatch:
// CHECK-NEXT: %lanes.next = phi i32
// CHECK-NEXT: switch i32 %lanes.next, label %lanes.chunk.end [
// CHECK-NEXT: i32 {{[0-9]+}}, label %lanes.pre.s
// CHECK-NEXT: i32 {{[0-9]+}}, label %lanes.pre.s
// CHECK-NEXT: i32 {{[0-9]+}}, label %lanes.pre.s
// A uniform value read once before a thread loop.
// CHECK: lanes.pre.s{{[0-9]+}}:
// CHECK: .block = load i32
// CHECK: call <8 x float> @llvm.sqrt.v8f32
// CHECK-NOT: fadd fast
// CHECK-NOT: reassoc
// No barrier call is left in the runner.
// CHECK-NOT: call void @_ZN7hostgpu11syncthreadsEv
// CHECK: {{^}}}
// CHECK-LABEL: define {{.*}}runLanesAvx512
// CHECK: %lanes.state = alloca [16 x i32]
// CHECK: call <16 x float> @llvm.sqrt.v16f32
// CHECK-NOT: fadd fast
// CHECK-NOT: reassoc
// CHECK: {{^}}}
