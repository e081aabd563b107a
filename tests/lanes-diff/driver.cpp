// Runs every kernel of a generated batch at each launch shape and writes what it wrote,
// bit for bit, to a file: lanes_diff.py runs the same batch on the lanes and on the fibers
// and compares the files. Records are flushed one kernel at a time, so after a crash or a
// hang the file says which kernel was running.
//
//   velmora-lanes-diff-driver OUTPUT [FIRST]   runs kernels FIRST.. of the table
#include <gpu_launch.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/lanes-diff/diff_kernels.h"

namespace {

struct Shape {
  unsigned block, grid;
};
// Widths that are and are not multiples of the vector widths and of the threads the lanes
// run together; grids of one block, a few, and many more than there are workers.
constexpr Shape kShapes[] = {{1, 3}, {7, 3}, {16, 1}, {17, 37}, {64, 3}, {100, 3}, {256, 1}, {1024, 3}};
constexpr int kInputs = 4096;

// Ordinary values with the awkward ones among them: both zeros, infinities, NaN, subnormals.
std::vector<float> inputs() {
  std::vector<float> in(kInputs);
  uint32_t state = 12345u;
  for (int i = 0; i < kInputs; ++i) {
    state = state * 1664525u + 1013904223u;
    in[i] = static_cast<float>(static_cast<int>(state >> 8) % 20001 - 10000) / 1000.0f;
  }
  const float special[] = {0.0f, -0.0f, INFINITY, -INFINITY, NAN, 1e-40f, -1e-42f, 3.4e38f, 1.0f, -1.0f};
  for (int i = 0; i < kInputs; i += 37) in[i] = special[(i / 37) % 10];
  return in;
}

struct Record {
  uint32_t seed, shape, path, status, count;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: velmora-lanes-diff-driver OUTPUT [FIRST]\n", stderr);
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], argc > 2 ? "ab" : "wb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const int first = argc > 2 ? std::atoi(argv[2]) : 0;
  const std::vector<float> in = inputs();
  float* devIn = nullptr;
  float* devOut = nullptr;
  const size_t outFloats = 4u * 1024u * 37u;
  if (cudaMalloc(&devIn, in.size() * sizeof(float)) != cudaSuccess ||
      cudaMalloc(&devOut, outFloats * sizeof(float)) != cudaSuccess) {
    std::fputs("velmora-lanes-diff-driver: cannot allocate device memory\n", stderr);
    return 1;
  }
  cudaMemcpy(devIn, in.data(), in.size() * sizeof(float), cudaMemcpyHostToDevice);
  std::vector<float> out(outFloats);
  for (int k = first; k < kDiffKernelCount; ++k) {
    const DiffKernel& kernel = kDiffKernels[k];
    for (uint32_t s = 0; s < sizeof kShapes / sizeof kShapes[0]; ++s) {
      const Shape shape = kShapes[s];
      const uint32_t count = 4u * shape.block * shape.grid;
      const int p = static_cast<int>((shape.block * 7u + shape.grid) % 5u + 1u);
      cudaMemset(devOut, 0xa5, count * sizeof(float));
      const cudaError_t status = kernel.launch(dim3(shape.grid), dim3(shape.block), devIn, devOut, kInputs, p);
      cudaDeviceSynchronize();
      cudaMemcpy(out.data(), devOut, count * sizeof(float), cudaMemcpyDeviceToHost);
      const Record record{kernel.seed, s, static_cast<uint32_t>(hostgpu::lastLaunchPath()),
                          static_cast<uint32_t>(status), count};
      std::fwrite(&record, sizeof record, 1, file);
      std::fwrite(out.data(), sizeof(float), count, file);
    }
    std::fflush(file);
  }
  return std::fclose(file) == 0 ? 0 : 1;
}
