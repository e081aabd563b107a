// clang-format off
// A kernel without barriers whose threads past the end return at once: one thread loop,
// marked for the vectoriser, with threadIdx.x replaced by its counter.
// PASSES: hostgpu-lanes
#include <gpu_launch.h>

__global__ void scale(float* data, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  data[i] = data[i] * 2.0f;
}
template int hostgpu::runLanes<scale, std::tuple<float*, int>>(const void*, unsigned);

// CHECK: remark: {{.*}}threads run as lanes: 0 barriers, 0 loops all threads leave alike
// CHECK-LABEL: define {{.*}}runLanes
// The width-0 query answers 1: the runner was rewritten.
// CHECK: icmp eq i32 %width, 0
// CHECK: lanes.return:
// CHECK-NEXT: ret i32 1
// CHECK: lanes.loop.s[[S:[0-9]+]]:
// CHECK-NEXT: %tid = phi i32 [ 0, %{{.*}} ], [ %{{.*}}, %lanes.latch.s[[S]] ]
// CHECK-NOT: @threadIdx
// CHECK: add nuw nsw i32 %{{.*}}, %tid
// CHECK: lanes.latch.s[[S]]:
// CHECK: br i1 %{{.*}}, label %lanes.loop.s[[S]], label %lanes.after.s[[S]], !llvm.loop ![[LOOP:[0-9]+]]
// CHECK: ![[LOOP]] = distinct !{![[LOOP]], ![[PARALLEL:[0-9]+]], ![[ENABLE:[0-9]+]]}
// CHECK: ![[PARALLEL]] = !{!"llvm.loop.parallel_accesses", !{{[0-9]+}}}
// CHECK: ![[ENABLE]] = !{!"llvm.loop.vectorize.enable", i1 true}
