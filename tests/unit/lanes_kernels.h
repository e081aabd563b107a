// Small kernels, one per construct the lanes pass must handle or refuse; each launcher runs
// its kernel over n elements in blocks of `width` threads and returns the path it took.
#pragma once

#include <gpu_launch.h>

hostgpu::Path launchTileSums(const float* in, float* out, int n, int width);  // barrier in a uniform loop
hostgpu::Path launchReturnBeforeBarrier(const float* in, float* out, int n, int width);
hostgpu::Path launchReturnAfterBarrier(const float* in, float* out, int n, int width);
hostgpu::Path launchIdleThreadsInTiles(const float* in, float* out, int n,
                                       int width);                                // threads without work
hostgpu::Path launchReverseBlock(const float* in, float* out, int n, int width);  // shared read across lanes
hostgpu::Path launchHelperWithBarrier(const float* in, float* out, int n, int width);     // inlined helper
hostgpu::Path launchPrivateAcrossBarrier(const float* in, float* out, int n, int width);  // private memory
hostgpu::Path launchVaryingBarrierLoop(const float* in, float* out, int n, int width);    // left to fibers
// Early returns in kernels without barriers.
hostgpu::Path launchReturnPastHalf(const float* in, float* out, int n, int width);
hostgpu::Path launchReturnPastNegative(const float* in, float* out, int n, int width);
hostgpu::Path launchReturnPastThird(const float* in, float* out, int n, int width);
