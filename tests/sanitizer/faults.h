// Kernels with a deliberate fault, run by sanitizer_faults; each launcher returns the path
// its launch took.
#pragma once

#include <gpu_launch.h>

// Threads 0..n store to out[0..n]: one past the end of an n-element array.
hostgpu::Path launchOffByOneStore(float* out, int n, int width);
// Every block stores out[0..width): a race between blocks whenever two workers run them.
hostgpu::Path launchSameWordsEveryBlock(float* out, int blocks, int width);
