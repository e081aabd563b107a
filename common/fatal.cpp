/*
 * Holds the fatal-error helpers. The allocation wrappers either return memory or stop the process
 * through fatalError, with a message naming the size and what it was for.
 */
#include "common/fatal.h"

#include <cuda_runtime.h>

#include <cstdio>
#include <cstdlib>

void fatalError(const char* message) {
  // Flushes pending standard output first, so it appears before the error line.
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message);
  std::exit(1);
}

void* allocateZeroed(unsigned long bytes, const char* what) {
  void* p = std::calloc(1, bytes);
  if (p == nullptr) {
    char message[256];
    std::snprintf(message, sizeof message, "ERROR: cannot allocate %lu bytes of host memory for %s.", bytes,
                  what);
    fatalError(message);
  }
  return p;
}

void* allocateDevice(unsigned long bytes, const char* what) {
  void* p = nullptr;
  const cudaError_t error = cudaMalloc(&p, bytes);
  // A call that reports success but leaves a null pointer is also treated as a failure.
  if (error != cudaSuccess || p == nullptr) {
    char message[256];
    std::snprintf(message, sizeof message, "ERROR: cannot allocate %lu bytes of GPU memory for %s: %s.",
                  bytes, what, cudaGetErrorString(error));
    fatalError(message);
  }
  return p;
}
