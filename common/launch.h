// Launch geometry and launch status, shared by every device module.
#pragma once

#include <cuda_runtime.h>

// Blocks of `block` threads that cover n elements; the last block may be partly idle.
constexpr int blocksFor(int n, int block) { return n / block + (n % block != 0 ? 1 : 0); }

// Waits for the device after a launch whose own status was `launched`; the launch's error
// if it was refused, else the wait's.
inline cudaError_t waitForLaunch(cudaError_t launched) {
  const cudaError_t finished = cudaDeviceSynchronize();
  return launched != cudaSuccess ? launched : finished;
}
