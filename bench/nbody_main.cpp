// velmora-bench-nbody: the n-body kernels at the sizes velmora-bench asks for, each against
// its floors measured in the same process, one row per kernel and size on stdout. How the
// kernels run (lanes, or loop and fibers) and on how many threads is the environment's
// choice (HOSTGPU_BARRIERS, VELMORA_THREADS); velmora-bench runs this program once per choice.
#include <cuda_runtime.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "bench/nbody_floor.h"
#include "bench/nbody_seed.h"
#include "common/launch.h"
#include "nbody/model.h"
#include "nbody/velmoracuda.h"
#include "platform/workers.h"

namespace {

constexpr float kDt = kBodyDt;
constexpr float3 kAccel = kBodyAccel;
constexpr float3 kAttractor = {0, 0, 0};

struct DeviceBodies {
  float4* pos = nullptr;
  float4* vel = nullptr;
  size_t bytes;
  cudaError_t error = cudaSuccess;

  explicit DeviceBodies(const SeededBodies& seed) : bytes(sizeof(float4) * seed.pos.size()) {
    error = cudaMalloc(&pos, bytes);
    if (error == cudaSuccess) error = cudaMalloc(&vel, bytes);
    if (error == cudaSuccess) reset(seed);
  }
  ~DeviceBodies() {
    cudaFree(pos);
    cudaFree(vel);
  }
  DeviceBodies(const DeviceBodies&) = delete;
  DeviceBodies& operator=(const DeviceBodies&) = delete;
  void reset(const SeededBodies& seed) {
    error = cudaMemcpy(pos, seed.pos.data(), bytes, cudaMemcpyHostToDevice);
    if (error == cudaSuccess) error = cudaMemcpy(vel, seed.vel.data(), bytes, cudaMemcpyHostToDevice);
    if (error == cudaSuccess) error = cudaDeviceSynchronize();
  }
};

using Launch = cudaError_t (*)(float4*, float4*, float, float3, int, float3);
using FloorStep = void (*)(const float4*, const float4*, const float4*, float4*, float4*, int, float, float3,
                           float3);

bool sameBits(const std::vector<float4>& a, const std::vector<float4>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(float4) * a.size()) == 0;
}

// One step of the kernel from the seed against one step of its floor, bit for bit.
std::string exactAgainstFloor(Launch launch, FloorStep floor, DeviceBodies& device,
                              const SeededBodies& seed) {
  if (std::strcmp(runtimeName(), "host") != 0) return "";  // a GPU rounds as it does
  const int n = static_cast<int>(seed.pos.size());
  device.reset(seed);
  if (device.error != cudaSuccess ||
      launch(device.pos, device.vel, kDt, kAccel, n, kAttractor) != cudaSuccess)
    return "no";
  std::vector<float4> pos(n), vel(n);
  cudaMemcpy(pos.data(), device.pos, device.bytes, cudaMemcpyDeviceToHost);
  cudaMemcpy(vel.data(), device.vel, device.bytes, cudaMemcpyDeviceToHost);
  SeededBodies out = seed;
  floor(seed.pos.data(), seed.vel.data(), seed.pos.data(), out.pos.data(), out.vel.data(), n, kDt, kAccel,
        kAttractor);
  return sameBits(pos, out.pos) && sameBits(vel, out.vel) ? "yes" : "no";
}

Row measureKernel(const char* kind, Launch launch, FloorStep floor, DeviceBodies& device,
                  const SeededBodies& seed, const std::vector<Call>& traffic, const ChildOptions& options) {
  const int n = static_cast<int>(seed.pos.size());
  Row row;
  row.kind = kind;
  row.n = n;
  row.threads = workerCount();
  row.work = double(n) * n;
  row.unit = "pairs";
  row.exact = exactAgainstFloor(launch, floor, device, seed);
  device.reset(seed);
  if (device.error != cudaSuccess) {
    row.error = cudaGetErrorString(device.error);
    return row;
  }
  // The kernel in turn with its floor, so both see the same load.
  SeededBodies out = seed;
  const Call floorCall = [&] {
    floor(seed.pos.data(), seed.vel.data(), seed.pos.data(), out.pos.data(), out.vel.data(), n, kDt, kAccel,
          kAttractor);
  };
  cudaError_t status = cudaSuccess;
  const Measured m =
      timeWithFloors(repetitionsFor(options.quick, options.sweep, 2.0), {{floorCall}, traffic}, [&] {
        const cudaError_t error = launch(device.pos, device.vel, kDt, kAccel, n, kAttractor);
        if (status == cudaSuccess) status = error;
      });
  row.timing = m.step;
  row.arithmetic = m.arithmetic;
  row.traffic = m.traffic;
  if (status != cudaSuccess) row.error = std::string("the launch failed: ") + cudaGetErrorString(status);
  row.path = lastKernelPath();
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  const ChildOptions options = parseChildOptions(argc, argv);
  const std::vector<long long> sizes =
      options.sizes.empty() ? std::vector<long long>{kBodies} : options.sizes;
  for (const long long size : sizes) {
    const SeededBodies seed = seedScaledDisks(static_cast<int>(size));
    DeviceBodies device(seed);
    // The step's own bytes: positions and velocities read and written once.
    const std::vector<Call> traffic = trafficFloor(32 * size_t(size));
    for (const Row& row : {measureKernel("nbody-tiled", launchMoveParticlesSharedWith, stepBodiesFloorTiled,
                                         device, seed, traffic, options),
                           measureKernel("nbody-direct", launchMoveParticlesDirectWith, stepBodiesFloorDirect,
                                         device, seed, traffic, options)}) {
      std::printf("%s\n", rowLine(row).c_str());
      std::fflush(stdout);
    }
  }
  return 0;
}
