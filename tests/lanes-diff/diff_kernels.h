// The table a batch of generated kernels (kernelgen.py) gives the driver.
#pragma once

#include <cuda_runtime.h>

struct DiffKernel {
  unsigned seed;
  cudaError_t (*launch)(dim3 grid, dim3 block, const float* in, float* out, int n, int p);
};

extern const DiffKernel kDiffKernels[];
extern const int kDiffKernelCount;
