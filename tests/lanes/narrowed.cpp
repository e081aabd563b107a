// clang-format off
// A kernel without barriers whose threads past the end return at once: its thread loop
// runs only the threads that go on, counted before the loop in 64 bits and clamped to
// the block, so the vectoriser needs no mask and loads and stores eight floats at a time.
// PASSES: hostgpu-lanes,instcombine,simplifycfg,loop-vectorize
#include <gpu_launch.h>

__global__ void scale(float* data, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  data[i] = data[i] * 2.0f;
}
template int hostgpu::runLanesAvx2<scale, std::tuple<float*, int>>(const void*, unsigned);

// CHECK: remark: {{.*}}threads run as lanes
// CHECK-LABEL: define {{.*}}runLanesAvx2
// CHECK-NOT: llvm.masked
// CHECK: [[END:%.*]] = sext i32 [[N:%.*]] to i64
// CHECK-NEXT: [[BASE:%.*]] = zext i32 %mul.i to i64
// CHECK-NEXT: [[LEFT:%.*]] = sub {{.*}}i64 [[END]], [[BASE]]
// CHECK-NEXT: [[ATMOST:%.*]] = call i64 @llvm.smin.i64(i64 [[LEFT]], i64 %lanes.width)
// CHECK-NEXT: call i64 @llvm.smax.i64(i64 [[ATMOST]], i64 0)
// The width-0 test on the way to the kernel's own leaves no thread to run.
// CHECK: %lanes.going = select i1 %cmp, i32 0,
// CHECK-NOT: llvm.masked
// CHECK: vector.body:
// CHECK-NOT: llvm.masked
// CHECK: load <8 x float>
// CHECK-NOT: llvm.masked
// CHECK: store <8 x float>
// CHECK-NOT: llvm.masked
// CHECK-LABEL: }
