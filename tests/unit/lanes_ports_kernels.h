// Kernels written the way ports from CUDA write them (lanes_ports_kernels.cu), each with one
// launcher: it runs the kernel on the grid and block given and returns the path it took.
#pragma once

#include <gpu_launch.h>

using PortLaunch = hostgpu::Path (*)(dim3 grid, dim3 block, const float* in, const int* counts, float* out,
                                     int n);
struct PortLauncher {
  const char* name;
  PortLaunch launch;
};
extern const PortLauncher kPortLaunchers[];
extern const int kPortLauncherCount;

// What every launch gets in `counts`: turns of the loops all threads run alike (0, 2, 4),
// an inner loop's length (3), a polynomial's terms (5), and ~0u as an int (7).
constexpr int kPortCounts[8] = {3, 2, 2, 1, 4, 4, 0, -1};

// An 8 KB kernel parameter, passed by value.
constexpr int kBigParameter = 2048;
struct BigParameter {
  float v[kBigParameter];
};
inline float bigParameterValue(int q) { return static_cast<float>(q % 97) * 0.5f - 3.0f; }
