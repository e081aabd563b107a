// clang-format off
// A kernel that changes x and y of a float4 and stores it back whole loses the stores of
// z and w to the optimiser; the pass copies them back onto themselves, read next to x and
// y, so the lanes' accesses form whole groups. Where another write could meet those words
// (a plain float array written too) it adds nothing.
// PASSES: hostgpu-lanes
#include <gpu_launch.h>

__global__ void drift(float4* p, float4* v, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  float4 q = p[i];
  float4 w = v[i];
  w.x = w.x - q.y;
  w.y = w.y + q.x;
  q.x = q.x + w.x;
  q.y = q.y + w.y;
  p[i] = q;
  v[i] = w;
}
template int hostgpu::runLanesAvx2<drift, std::tuple<float4*, float4*, int>>(const void*, unsigned);

__global__ void driftAndLog(float4* p, float* log, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  float4 q = p[i];
  q.x = q.x + q.y;
  q.y = q.y * 0.5f;
  p[i] = q;
  log[i] = q.x;
}
template int hostgpu::runLanesAvx2<driftAndLog, std::tuple<float4*, float*, int>>(const void*, unsigned);

// CHECK-LABEL: define {{.*}}runLanesAvx2IXadL_Z5drift
// CHECK: load float, ptr [[P:%[^,]+]], align 16
// CHECK-NEXT: [[Z:%.+]] = load float, ptr {{%[^,]+}}, align 8
// CHECK-NEXT: [[W:%.+]] = load float, ptr {{%[^,]+}}, align 4
// CHECK: store float {{%[^,]+}}, ptr [[P]], align 16
// CHECK-NEXT: store float {{%[^,]+}}, ptr {{%[^,]+}}, align 4
// CHECK-NEXT: store float [[Z]], ptr {{%[^,]+}}, align 8
// CHECK-NEXT: store float [[W]], ptr {{%[^,]+}}, align 4
// CHECK-LABEL: define {{.*}}runLanesAvx2IXadL_Z11driftAndLog
// CHECK: store float {{%[^,]+}}, ptr {{%[^,]+}}, align 16
// CHECK-NEXT: store float {{%[^,]+}}, ptr {{%[^,]+}}, align 4
// CHECK-NEXT: store float {{%[^,]+}}, ptr {{%[^,]+}}, align 4
// CHECK-NEXT: br label
